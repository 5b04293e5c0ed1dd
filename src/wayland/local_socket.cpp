#include "local_socket.hpp"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace wayland {
namespace {

// The failures a user meets most, in the program's own words; the system's otherwise, which
// may not be in Japanese.
std::string connect_failure(int error) {
    switch (error) {
    case ENOENT:
        return "ソケットがありません";
    case ECONNREFUSED:
        return "接続を拒否されました。終了しているようです";
    case EACCES:
        return "アクセス権がありません";
    default:
        return std::error_code(error, std::generic_category()).message();
    }
}

// "の制御ソケット", "の IPC ソケット": Latin letters stand apart from Japanese.
std::string of_socket(const char* socket_name) {
    const bool is_latin = static_cast<unsigned char>(socket_name[0]) < 0x80;
    return (is_latin ? "の " : "の") + std::string(socket_name);
}

} // namespace

void socket_fd::reset() noexcept {
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
}

std::string system_message() {
    return std::error_code(errno, std::generic_category()).message();
}

void fail_with(const char* compositor, const std::string& what) {
    throw std::runtime_error(std::string(compositor) + " " + what);
}

void wait_ready(int fd, short events, socket_deadline deadline, const char* compositor) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            fail_with(compositor, "が応答しません");
        }
        pollfd ready{fd, events, 0};
        const int n = poll(&ready, 1, static_cast<int>(left.count()));
        if (n > 0) {
            return;
        }
        if (n < 0 && errno != EINTR) {
            fail_with(compositor, "との通信に失敗しました（" + system_message() + "）");
        }
    }
}

socket_fd connect_with_deadline(const std::string& path, socket_deadline deadline,
                                const char* compositor, const char* socket_name) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        fail_with(compositor, of_socket(socket_name) + "の場所がわかりません");
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    socket_fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.is_open()) {
        fail_with(compositor, "との通信に失敗しました（" + system_message() + "）");
    }
    if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        return fd;
    }
    const int error = errno;
    if (error != EINPROGRESS && error != EAGAIN) {
        fail_with(compositor, of_socket(socket_name) + "（" + path + "）に接続できません（" +
                                  connect_failure(error) + "）");
    }
    wait_ready(fd.get(), POLLOUT, deadline, compositor);
    return fd;
}

} // namespace wayland
