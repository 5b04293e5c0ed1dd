#include "run_in_terminal.hpp"

#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "command_line.hpp"
#include "sampling/sampling_run.hpp"
#include "session/session_start.hpp"
#include "terminal_face.hpp"

namespace terminal {
namespace {

// SIGINT and SIGTERM, blocked in every thread (those started later inherit the mask) and taken
// from a descriptor by the event loop, where stopping the run is safe. Without the descriptor
// they keep their default action: ending the process at once beats ignoring them.
int take_termination_signals() {
    sigset_t termination;
    sigemptyset(&termination);
    sigaddset(&termination, SIGINT);
    sigaddset(&termination, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &termination, nullptr);
    const int fd = signalfd(-1, &termination, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd < 0) {
        pthread_sigmask(SIG_UNBLOCK, &termination, nullptr);
    }
    return fd;
}

// Until the event loop watches the signals, start-up may wait on an X server or a session bus
// that doesn't answer (a stopped one, a forwarded display whose far end is gone). Meanwhile a
// thread of its own takes them and ends the command at once: no run has begun, and nothing is
// borrowed yet. Once start-up is over, a signal it hasn't taken waits for the loop. Where the
// system gives no thread (a limit on the user's processes), start-up runs unwatched.
class start_up_watch {
public:
    explicit start_up_watch(int signal_fd)
        : over_fd_(eventfd(0, EFD_CLOEXEC)) {
        if (signal_fd >= 0 && over_fd_ >= 0) {
            try {
                thread_ = std::thread([this, signal_fd] { watch(signal_fd); });
            } catch (const std::system_error&) {
                // The run's own thread fails the same way, and says so.
            }
        }
    }
    ~start_up_watch() {
        if (thread_.joinable()) {
            const std::uint64_t one = 1;
            (void)::write(over_fd_, &one, sizeof one);
            thread_.join();
        }
        if (over_fd_ >= 0) {
            ::close(over_fd_);
        }
    }
    start_up_watch(const start_up_watch&) = delete;
    start_up_watch& operator=(const start_up_watch&) = delete;

private:
    void watch(int signal_fd) const {
        for (;;) {
            pollfd ready[] = {{over_fd_, POLLIN, 0}, {signal_fd, POLLIN, 0}};
            if (poll(ready, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return; // nothing to watch with: start-up goes on unwatched
            }
            if ((ready[0].revents & POLLIN) != 0) {
                return;
            }
            signalfd_siginfo info{};
            if (read(signal_fd, &info, sizeof info) == sizeof info) {
                std::_Exit(128 + static_cast<int>(info.ssi_signo));
            }
        }
    }

    int over_fd_;
    std::thread thread_;
};

[[noreturn]] void die_of_sigpipe() {
    std::signal(SIGPIPE, SIG_DFL);
    std::raise(SIGPIPE);
    std::_Exit(128 + SIGPIPE);
}

} // namespace

int run_in_terminal(int argc, char* argv[]) {
    const command_line options = parse_command_line(argc, argv);
    switch (options.what) {
    case command_line::action::help:
        return write_all(STDOUT_FILENO, help_text()) == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
    case command_line::action::version:
        return write_all(STDOUT_FILENO, version_text()) == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
    case command_line::action::usage_error:
        write_all(STDERR_FILENO, "mouse-coords: " + options.usage_error +
                                     "\n使い方は「mouse-coords --help」で表示されます\n");
        return 2;
    case command_line::action::run:
        break;
    }

    const int signal_fd = take_termination_signals();
    std::optional<start_up_watch> watch(std::in_place, signal_fd);
    // A closed output shows as a failed write, answered once the reader has been released.
    std::signal(SIGPIPE, SIG_IGN);

    // The same start-up as the window's: in a Wayland session no X server is asked anything
    // unless it is another than the compositor's.
    session::session_start start;
    if (start.is_x11() && !start.x11_failure().empty()) {
        write_all(STDERR_FILENO,
                  std::string(sampling::failure_prefix) + start.x11_failure() + '\n');
        return EXIT_FAILURE;
    }
    const std::unique_ptr<sampling::pointer_reader> mausu = start.open_reader();

    // The worker says the run is over through a descriptor, which the main thread watches as
    // it watches the signals'.
    const int ended_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (ended_fd < 0) {
        write_all(STDERR_FILENO,
                  std::string(sampling::failure_prefix) + "イベント通知を作成できません\n");
        return EXIT_FAILURE;
    }
    std::atomic<bool> is_running{false};
    terminal_face face(options.format, options.count_text, options.interval_text, STDOUT_FILENO,
                       STDERR_FILENO);
    // From here the function ends the process itself and never returns: a worker may still
    // refer to the run, the face and the reader when a signal or a closed output ends it.
    sampling::sampling_run run(face, *mausu, is_running);
    std::atomic<int> signal_number{0};
    const auto quit = [ended_fd] {
        const std::uint64_t one = 1;
        (void)::write(ended_fd, &one, sizeof one);
    };
    // A signal that came before the worker raised the run, while Stop would still be disabled
    // in the window, takes effect once it has.
    const auto stop_if_asked = [&] {
        if (signal_number != 0) {
            run.stop_count_now();
        }
    };
    face.on_events({stop_if_asked, quit, quit});

    // The first stop request cuts the run short, as any command-line tool stops on the first
    // request, without waiting out the interval; a second one won't wait for a reading under
    // way either.
    const auto take_signal = [&] {
        signalfd_siginfo info{};
        if (read(signal_fd, &info, sizeof info) != sizeof info) {
            return;
        }
        if (signal_number != 0) {
            mausu->release();
            std::_Exit(128 + static_cast<int>(info.ssi_signo));
        }
        signal_number = static_cast<int>(info.ssi_signo);
        run.stop_count_now();
    };

    watch.reset();
    run.start_count();
    while (run.is_worker_alive()) {
        pollfd ready[] = {{ended_fd, POLLIN, 0}, {signal_fd, POLLIN, 0}};
        if (poll(ready, signal_fd >= 0 ? 2 : 1, -1) < 0) {
            // Interrupted, or short of kernel memory for a moment (the one other failure with
            // these descriptors): asked again, after a pause where it wasn't an interruption,
            // so that the command never spins while the run goes on.
            if (errno != EINTR) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            continue;
        }
        if ((ready[1].revents & POLLIN) != 0) {
            take_signal();
        }
        if ((ready[0].revents & POLLIN) != 0) {
            break;
        }
    }
    // What the reader holds in the compositor goes back before the process ends, also when a
    // worker is still in its last cycle.
    mausu->release();
    if (face.is_output_closed()) {
        die_of_sigpipe();
    }
    std::_Exit(face.exit_status(signal_number));
}

} // namespace terminal
