/*
 * Starts a program with a pipe on its file descriptor 3, reads the first line written there as the
 * announcement, and kills and reaps the program when the object goes.
 */
#include "announcing_child.hpp"

#include <cerrno>
#include <csignal>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test_support {

announcing_child::announcing_child(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    pid_ = fork();
    if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        dup2(fds[1], 3);
        const int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, STDERR_FILENO);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    // With the parent's copy of the write end closed, a child that dies ends the read at once
    // instead of running out the timeout.
    close(fds[1]);
    pollfd wait_for{fds[0], POLLIN, 0};
    char c = 0;
    while (poll(&wait_for, 1, 10'000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') {
        announcement_.push_back(c);
    }
    close(fds[0]);
    if (announcement_.empty()) {
        // The destructor doesn't run when the constructor throws, so the child has to be reaped
        // here.
        kill_now();
        throw std::runtime_error(arguments.front() + " did not start (is it installed?)");
    }
}

announcing_child::~announcing_child() {
    kill_now();
}

void announcing_child::kill_now() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
        // Makes a second call do nothing: once reaped, the process number may belong to another
        // process.
        pid_ = -1;
    }
}

} // namespace test_support
