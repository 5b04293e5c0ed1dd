#include "wayfire_pointer_reader.hpp"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <poll.h>
#include <sys/socket.h>

#include "wayland/json_pixel.hpp"

namespace wayland {
namespace {

using std::chrono::steady_clock;

// A compositor that doesn't answer within this time has hung; the run ends with a failure
// instead of waiting with it.
constexpr auto answer_timeout = std::chrono::seconds(2);
constexpr const char* compositor = "Wayfire";
constexpr const char* socket_name = "IPC ソケット";
constexpr std::string_view cursor_request =
    R"({"method":"window-rules/get_cursor_position","data":{}})";
constexpr std::string_view outputs_request = R"({"method":"window-rules/list-outputs","data":{}})";
// The cursor's answer is some fifty bytes, an output's some three hundred; a length far past
// that is no answer to these requests.
constexpr std::uint32_t longest_answer = 1 << 20;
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
std::optional<std::string> exchange(int fd, const std::string& request_frame,
                                    steady_clock::time_point deadline) {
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
    const QJsonDocument document = json_of(answer);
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

// window-rules/list-outputs: each output with its place in the layout ("geometry"), in
// whole logical pixels.
std::vector<layout_box> output_boxes(const std::string& answer) {
    const QJsonDocument document = json_of(answer);
    if (!document.isArray()) {
        const QString error = document.object().value(QLatin1String("error")).toString();
        fail(error.isEmpty()
                 ? std::string("からの出力の一覧を読み取れません")
                 : "は出力の一覧の問い合わせにエラーを返しました（" + error.toStdString() + "）");
    }
    std::vector<layout_box> boxes;
    const QJsonArray outputs = document.array();
    for (const auto& each : outputs) {
        const QJsonObject place = each.toObject().value(QLatin1String("geometry")).toObject();
        const std::optional<int> x = json_pixel(place, "x");
        const std::optional<int> y = json_pixel(place, "y");
        const std::optional<int> width = json_pixel(place, "width");
        const std::optional<int> height = json_pixel(place, "height");
        if (!x || !y || !width || !height) {
            fail("からの出力の一覧を読み取れません");
        }
        boxes.push_back({*x, *y, *width, *height});
    }
    return boxes;
}

} // namespace

wayfire_pointer_reader::wayfire_pointer_reader(std::string socket_path, std::string runtime_dir)
    : socket_(std::move(socket_path), std::move(runtime_dir), compositor, socket_name) {}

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
    static const std::string cursor_frame = framed(cursor_request);
    static const std::string outputs_frame = framed(outputs_request);
    const auto deadline = steady_clock::now() + answer_timeout;
    // A held connection may have been closed by Wayfire since the last reading, by a restart
    // say; a new one then asks the Wayfire that listens now.
    const bool is_held = connection_.is_open();
    if (!is_held) {
        connection_ = socket_.connect(deadline);
    }
    std::optional<std::string> answer = exchange(connection_.get(), cursor_frame, deadline);
    if (!answer && is_held) {
        connection_ = socket_.connect(deadline);
        answer = exchange(connection_.get(), cursor_frame, deadline);
    }
    if (!answer) {
        fail("が IPC の接続を閉じました");
    }
    const sampling::position at = position_in(*answer);
    const auto ask_outputs = [&] {
        const std::optional<std::string> outputs =
            exchange(connection_.get(), outputs_frame, deadline);
        if (!outputs) {
            fail("が IPC の接続を閉じました");
        }
        return output_boxes(*outputs);
    };
    if (!layout_holds_asking(outputs_, at, ask_outputs)) {
        fail("が知らせたマウスポインターの" + off_every_output(at));
    }
    return at;
}

wayfire_answer wayfire_answers(const std::string& path, const std::string& runtime_dir) {
    if (path.empty()) {
        return wayfire_answer::tells_nothing;
    }
    try {
        wayfire_pointer_reader(path, runtime_dir).read_position();
        return wayfire_answer::tells_cursor;
    } catch (const socket_refused&) {
        return wayfire_answer::refused;
    } catch (const std::exception&) {
        return wayfire_answer::tells_nothing;
    }
}

} // namespace wayland
