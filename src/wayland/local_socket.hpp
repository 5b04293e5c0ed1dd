#pragma once

#include <chrono>
#include <stdexcept>
#include <string>
#include <utility>

// What the readers that ask a compositor over a local socket share (Hyprland, Wayfire): a
// non-blocking socket that is never waited on past a deadline. Every failure is thrown as a
// std::runtime_error whose description starts with the compositor's name, as the user knows it.
namespace wayland {

using socket_deadline = std::chrono::steady_clock::time_point;

// A socket of this process's own, closed with the object.
class socket_fd {
public:
    socket_fd() = default;
    explicit socket_fd(int fd)
        : fd_(fd) {}
    ~socket_fd() { reset(); }
    socket_fd(socket_fd&& other) noexcept
        : fd_(std::exchange(other.fd_, -1)) {}
    socket_fd& operator=(socket_fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    socket_fd(const socket_fd&) = delete;
    socket_fd& operator=(const socket_fd&) = delete;

    [[nodiscard]] int get() const { return fd_; }
    [[nodiscard]] bool is_open() const { return fd_ >= 0; }
    void reset() noexcept;

private:
    int fd_ = -1;
};

// The system's own description of errno; std::strerror may share its buffer between threads.
[[nodiscard]] std::string system_message();

[[noreturn]] void fail_with(const char* compositor, const std::string& what);

// Waits until fd is ready for events; at the deadline, "<compositor> が応答しません".
void wait_ready(int fd, short events, socket_deadline deadline, const char* compositor);

// A socket that isn't the user's own, which the program won't ask: the session gives the run
// its description as the failure line rather than read the pointer another way.
class socket_refused final : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A compositor's socket at path, which failures call socket_name ("制御ソケット", "IPC
// ソケット").
//
// Anyone can name a path in the environment, and anyone can listen at a path of their own. A
// compositor's answers are taken only from a socket of the user's own: in the user's runtime
// folder (runtime_dir, $XDG_RUNTIME_DIR: the user's, which no one else can write to) once each
// link on the way to it is followed, a socket that the user owns, with a program of the user's
// listening at it. Then no other user's program learns when this one reads, nor feeds it
// positions. The way to the socket's folder is followed once it is found in the runtime
// folder: only the user can change the links there.
class own_socket {
public:
    own_socket(std::string path, std::string runtime_dir, const char* compositor,
               const char* socket_name);

    // A new non-blocking stream socket connected to it. Throws socket_refused for a socket
    // that isn't the user's own, and fails as connecting does where nothing is there.
    [[nodiscard]] socket_fd connect(socket_deadline deadline);

private:
    std::string path_;
    std::string runtime_dir_;
    const char* compositor_;
    const char* socket_name_;
    std::string described_; // "の IPC ソケット（path）", for the descriptions
    std::string resolved_;  // its path, the links followed, once found in the runtime folder
};

} // namespace wayland
