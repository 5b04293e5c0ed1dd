#include "wayfire_pointer_reader.hpp"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include <QJsonDocument>
#include <QJsonObject>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "wayland/json_pixel.hpp"

namespace wayland {
namespace {

using std::chrono::steady_clock;

// A compositor that doesn't answer within this time has hung; the run ends with a failure
// instead of waiting with it.
constexpr auto answer_timeout = std::chrono::seconds(2);
constexpr const char* compositor = "Wayfire";
constexpr const char* socket_name = "IPC ソケット";
constexpr std::string_view request = R"({"method":"window-rules/get_cursor_position","data":{}})";
// The answer is some fifty bytes; a length far past that is no answer to this request.
constexpr std::uint32_t longest_answer = 4096;
// Wayfire's words for a method it doesn't have: ipc-rules isn't loaded, or Wayfire predates
// 0.10.
constexpr std::string_view unknown_method = "No such method found!";

[[noreturn]] void fail(const std::string& what) {
    fail_with(compositor, what);
}

// Wayfire's IPC frames every message with its length, a uint32_t as the machine stores it.
std::string framed(std::string_view message) {
    const auto length = static_cast<std::uint32_t>(message.size());
    std::string frame(sizeof length, '\0');
    std::memcpy(frame.data(), &length, sizeof length);
    frame.append(message);
    return frame;
}

bool is_closed_by_peer(int error) {
    return error == EPIPE || error == ECONNRESET;
}

// Anyone could listen at a path in the environment. Only a Wayfire of this user's is asked,
// so that no other user's program learns when this one reads, nor feeds it positions.
void check_owner(int fd, const std::string& path) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
        fail("の IPC ソケットの持ち主を確かめられません（" + system_message() + "）");
    }
    if (peer.uid != getuid()) {
        fail("の IPC ソケット（" + path + "）は別のユーザー（uid " + std::to_string(peer.uid) +
             "）のプログラムのものなので、使いません");
    }
}

socket_fd open_connection(const std::string& path, steady_clock::time_point deadline) {
    socket_fd fd = connect_with_deadline(path, deadline, compositor, socket_name);
    check_owner(fd.get(), path);
    return fd;
}

// False when Wayfire had closed the connection before the request went.
bool send_all(int fd, std::string_view bytes, steady_clock::time_point deadline) {
    while (!bytes.empty()) {
        wait_ready(fd, POLLOUT, deadline, compositor);
        const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && is_closed_by_peer(errno)) {
            return false;
        }
        if (n < 0 && errno != EINTR && errno != EAGAIN) {
            fail("に問い合わせを送れません（" + system_message() + "）");
        }
        bytes.remove_prefix(n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    return true;
}

// Fills size bytes at into; how many came before Wayfire closed the connection.
std::size_t receive(int fd, char* into, std::size_t size, steady_clock::time_point deadline) {
    std::size_t done = 0;
    while (done < size) {
        wait_ready(fd, POLLIN, deadline, compositor);
        const ssize_t n = recv(fd, into + done, size - done, 0);
        if (n == 0 || (n < 0 && is_closed_by_peer(errno))) {
            return done;
        }
        if (n < 0 && errno != EINTR && errno != EAGAIN) {
            fail("からの応答を受け取れません（" + system_message() + "）");
        }
        done += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    return done;
}

// One request and its answer; nothing when Wayfire had closed the connection before it
// answered any of it.
std::optional<std::string> exchange(int fd, steady_clock::time_point deadline) {
    static const std::string request_frame = framed(request);
    if (!send_all(fd, request_frame, deadline)) {
        return std::nullopt;
    }
    std::uint32_t length = 0;
    char header[sizeof length];
    const std::size_t header_size = receive(fd, header, sizeof header, deadline);
    if (header_size == 0) {
        return std::nullopt;
    }
    if (header_size < sizeof header) {
        fail("が IPC の接続を閉じました");
    }
    std::memcpy(&length, header, sizeof length);
    if (length > longest_answer) {
        fail("からの応答が長すぎます");
    }
    std::string answer(length, '\0');
    if (receive(fd, answer.data(), answer.size(), deadline) < answer.size()) {
        fail("が IPC の接続を閉じました");
    }
    return answer;
}

int coordinate(const QJsonObject& object, const char* key) {
    const std::optional<int> pixel = json_pixel(object, key);
    if (!pixel) {
        fail("からの応答にカーソル位置がありません");
    }
    return *pixel;
}

sampling::position position_in(const std::string& answer) {
    const QJsonDocument document = QJsonDocument::fromJson(
        QByteArray::fromRawData(answer.data(), static_cast<qsizetype>(answer.size())));
    if (!document.isObject()) {
        fail("からの応答を読み取れません");
    }
    const QJsonObject object = document.object();
    const QJsonValue error = object.value(QLatin1String("error"));
    if (!error.isUndefined()) {
        const std::string text = error.toString().toStdString();
        fail("はカーソル位置の問い合わせにエラーを返しました（" + text + "）" +
             (text == unknown_method
                  ? "。ipc-rules プラグインが読み込まれていないか、Wayfire 0.10 より前の版です"
                  : ""));
    }
    const QJsonObject place = object.value(QLatin1String("pos")).toObject();
    return {coordinate(place, "x"), coordinate(place, "y")};
}

} // namespace

wayfire_pointer_reader::wayfire_pointer_reader(std::string socket_path)
    : socket_path_(std::move(socket_path)) {}

sampling::position wayfire_pointer_reader::read_position() {
    try {
        return ask_once();
    } catch (...) {
        // A failed reading leaves no connection behind: a late answer on it would be taken
        // for a later reading's.
        connection_.reset();
        throw;
    }
}

sampling::position wayfire_pointer_reader::ask_once() {
    const auto deadline = steady_clock::now() + answer_timeout;
    // A held connection may have been closed by Wayfire since the last reading, by a restart
    // say; a new one then asks the Wayfire that listens now.
    const bool is_held = connection_.is_open();
    if (!is_held) {
        connection_ = open_connection(socket_path_, deadline);
    }
    std::optional<std::string> answer = exchange(connection_.get(), deadline);
    if (!answer && is_held) {
        connection_ = open_connection(socket_path_, deadline);
        answer = exchange(connection_.get(), deadline);
    }
    if (!answer) {
        fail("が IPC の接続を閉じました");
    }
    return position_in(*answer);
}

bool wayfire_answers(const std::string& path) {
    if (path.empty()) {
        return false;
    }
    try {
        wayfire_pointer_reader(path).read_position();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace wayland
