#include "hyprland_pointer_reader.hpp"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include <QJsonDocument>
#include <QJsonObject>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace wayland {
namespace {

using std::chrono::steady_clock;

// A compositor that doesn't answer within this time has hung; the run ends with a failure
// instead of waiting with it.
constexpr auto answer_timeout = std::chrono::seconds(2);
constexpr std::string_view request = "j/cursorpos";
constexpr std::size_t longest_answer = 4096;

class socket_fd {
public:
    socket_fd()
        : fd_(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {}
    ~socket_fd() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    socket_fd(const socket_fd&) = delete;
    socket_fd& operator=(const socket_fd&) = delete;
    [[nodiscard]] int get() const { return fd_; }

private:
    int fd_;
};

// The system's own description of errno; std::strerror may share its buffer between threads.
std::string system_message() {
    return std::error_code(errno, std::generic_category()).message();
}

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error("Hyprland " + what);
}

// Waits until fd is ready for events or the deadline passes.
void wait_ready(int fd, short events, steady_clock::time_point deadline) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady_clock::now());
        if (left.count() <= 0) {
            fail("が応答しません");
        }
        pollfd ready{fd, events, 0};
        const int n = poll(&ready, 1, static_cast<int>(left.count()));
        if (n > 0) {
            return;
        }
        if (n < 0 && errno != EINTR) {
            fail("との通信に失敗しました（" + system_message() + "）");
        }
    }
}

void connect_to(int fd, const std::string& path, steady_clock::time_point deadline) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        fail("の制御ソケットの場所がわかりません");
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        return;
    }
    if (errno != EINPROGRESS && errno != EAGAIN) {
        fail("の制御ソケット（" + path + "）に接続できません（" + system_message() + "）");
    }
    wait_ready(fd, POLLOUT, deadline);
}

std::string ask(int fd, steady_clock::time_point deadline) {
    std::string_view left = request;
    while (!left.empty()) {
        wait_ready(fd, POLLOUT, deadline);
        const ssize_t n = send(fd, left.data(), left.size(), MSG_NOSIGNAL);
        if (n < 0 && errno != EINTR && errno != EAGAIN) {
            fail("に問い合わせを送れません（" + system_message() + "）");
        }
        left.remove_prefix(n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    std::string answer;
    char buffer[512];
    for (;;) {
        wait_ready(fd, POLLIN, deadline);
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n == 0) {
            return answer;
        }
        if (n < 0 && errno != EINTR && errno != EAGAIN) {
            fail("からの応答を受け取れません（" + system_message() + "）");
        }
        if (n > 0) {
            answer.append(buffer, static_cast<std::size_t>(n));
        }
        if (answer.size() > longest_answer) {
            fail("からの応答が長すぎます");
        }
    }
}

int coordinate(const QJsonObject& object, const char* key) {
    const QJsonValue value = object.value(QLatin1String(key));
    const double number = value.toDouble(NAN);
    if (!value.isDouble() || !std::isfinite(number) || std::abs(number) > 1e9) {
        fail("からの応答にカーソル位置がありません");
    }
    // Positions are whole logical pixels; a fractional one is rounded down, as pixels count.
    return static_cast<int>(std::floor(number));
}

} // namespace

hyprland_pointer_reader::hyprland_pointer_reader(std::string socket_path)
    : socket_path_(std::move(socket_path)) {}

sampling::position hyprland_pointer_reader::read_position() {
    const auto deadline = steady_clock::now() + answer_timeout;
    const socket_fd fd;
    if (fd.get() < 0) {
        fail("との通信に失敗しました（" + system_message() + "）");
    }
    connect_to(fd.get(), socket_path_, deadline);
    const std::string answer = ask(fd.get(), deadline);
    const QJsonDocument document = QJsonDocument::fromJson(
        QByteArray::fromRawData(answer.data(), static_cast<qsizetype>(answer.size())));
    if (!document.isObject()) {
        fail("からの応答を読み取れません");
    }
    return {coordinate(document.object(), "x"), coordinate(document.object(), "y")};
}

} // namespace wayland
