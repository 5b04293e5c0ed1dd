#include "private_display.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test_support {

xvfb_server::xvfb_server(std::vector<std::string> screens) {
    std::vector<std::string> arguments = {"Xvfb",     "-displayfd", "3",
                                          "-noreset", "-nolisten",  "tcp"};
    arguments.insert(arguments.end(), screens.begin(), screens.end());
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
        // The server goes with the test, even when the test is killed or aborts.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // -displayfd picks a free display and writes its number once it accepts clients.
        dup2(fds[1], 3);
        const int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, STDERR_FILENO);
        execvp("Xvfb", argv.data());
        _exit(127);
    }
    close(fds[1]);
    std::string number;
    pollfd wait_for{fds[0], POLLIN, 0};
    char c = 0;
    while (poll(&wait_for, 1, 10'000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') {
        number.push_back(c);
    }
    close(fds[0]);
    if (number.empty()) {
        kill_now();
        throw std::runtime_error("Xvfb did not start (is the xvfb package installed?)");
    }
    name_ = ":" + number;
}

xvfb_server::~xvfb_server() {
    kill_now();
}

void xvfb_server::kill_now() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
}

private_display::private_display() {
    const char* given = std::getenv("MOUSE_COORDS_TEST_DISPLAY");
    if (given != nullptr && *given != '\0') {
        setenv("DISPLAY", given, 1);
        return;
    }
    own_server_ = std::make_unique<xvfb_server>();
    setenv("DISPLAY", own_server_->name().c_str(), 1);
}

private_display::~private_display() = default;

} // namespace test_support
