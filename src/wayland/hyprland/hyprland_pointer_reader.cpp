#include "hyprland_pointer_reader.hpp"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <string_view>

#include <QJsonDocument>
#include <QJsonObject>

#include "wayland/json_pixel.hpp"
#include "wayland/local_socket.hpp"
#include <poll.h>
#include <sys/socket.h>

namespace wayland {
namespace {

using std::chrono::steady_clock;

// A compositor that doesn't answer within this time has hung; the run ends with a failure
// instead of waiting with it.
constexpr auto answer_timeout = std::chrono::seconds(2);
constexpr std::string_view request = "j/cursorpos";
constexpr std::size_t longest_answer = 4096;

constexpr const char* compositor = "Hyprland";

[[noreturn]] void fail(const std::string& what) {
    fail_with(compositor, what);
}

std::string ask(int fd, steady_clock::time_point deadline) {
    std::string_view left = request;
    while (!left.empty()) {
        wait_ready(fd, POLLOUT, deadline, compositor);
        const ssize_t n = send(fd, left.data(), left.size(), MSG_NOSIGNAL);
        if (n < 0 && errno != EINTR && errno != EAGAIN) {
            fail("に問い合わせを送れません（" + system_message() + "）");
        }
        left.remove_prefix(n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    std::string answer;
    char buffer[512];
    for (;;) {
        wait_ready(fd, POLLIN, deadline, compositor);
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
    const std::optional<int> pixel = json_pixel(object, key);
    if (!pixel) {
        fail("からの応答にカーソル位置がありません");
    }
    return *pixel;
}

} // namespace

hyprland_pointer_reader::hyprland_pointer_reader(std::string socket_path)
    : socket_path_(std::move(socket_path)) {}

sampling::position hyprland_pointer_reader::read_position() {
    const auto deadline = steady_clock::now() + answer_timeout;
    const socket_fd fd = connect_with_deadline(socket_path_, deadline, compositor, "制御ソケット");
    const std::string answer = ask(fd.get(), deadline);
    const QJsonDocument document = QJsonDocument::fromJson(
        QByteArray::fromRawData(answer.data(), static_cast<qsizetype>(answer.size())));
    if (!document.isObject()) {
        fail("からの応答を読み取れません");
    }
    return {coordinate(document.object(), "x"), coordinate(document.object(), "y")};
}

} // namespace wayland
