#include "private_session_bus.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test_support {

private_session_bus::private_session_bus() {
    std::string directory_template = std::filesystem::temp_directory_path() / "bus-XXXXXX";
    if (mkdtemp(directory_template.data()) == nullptr) {
        throw std::runtime_error("cannot create a directory for the test's bus");
    }
    directory_ = directory_template;
    std::string address_option = "--address=unix:path=" + directory_ + "/bus";
    std::string print_option = "--print-address=3";
    std::string program = "dbus-daemon";
    std::string session = "--session";
    std::string no_fork = "--nofork";
    char* argv[] = {program.data(),        session.data(),      no_fork.data(),
                    address_option.data(), print_option.data(), nullptr};
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    pid_ = fork();
    if (pid_ == 0) {
        // The bus goes with the test, even when the test is killed or aborts.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        dup2(fds[1], 3);
        // It warns of the file limit it can't raise, which is no concern of a test.
        const int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, STDERR_FILENO);
        execvp("dbus-daemon", argv);
        _exit(127);
    }
    close(fds[1]);
    std::string address;
    pollfd wait_for{fds[0], POLLIN, 0};
    char c = 0;
    while (poll(&wait_for, 1, 10'000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') {
        address.push_back(c);
    }
    close(fds[0]);
    if (address.empty()) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        throw std::runtime_error("dbus-daemon did not start (is dbus-daemon installed?)");
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
}

private_session_bus::~private_session_bus() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

} // namespace test_support
