#include "hyprland_pointer_reader.hpp"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <optional>
#include <string_view>

#include <QJsonArray>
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
constexpr std::string_view cursor_request = "j/cursorpos";
constexpr std::string_view monitors_request = "j/monitors";
// Some 1.5 kB a monitor.
constexpr std::size_t longest_answer = 1 << 20;

constexpr const char* compositor = "Hyprland";

[[noreturn]] void fail(const std::string& what) {
    fail_with(compositor, what);
}

std::string ask_on(int fd, std::string_view request, steady_clock::time_point deadline) {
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

struct logical_size {
    std::int64_t width = 0;
    std::int64_t height = 0;
};

// A monitor's size in the layout: its mode, turned, divided by its scale. Hyprland takes only a
// scale that divides the mode into whole logical pixels, and prints it to two decimals: the
// size is the largest whole one that a scale printed so gives both sides of, which is exact
// where one fits (the scales people choose: 1.25, 1.5, 4/3 ...) and never smaller than the
// monitor.
std::optional<logical_size> logical_size_of(std::int64_t across, std::int64_t down,
                                            double printed_scale) {
    constexpr double half_digit = 0.005;
    const double lowest = printed_scale - half_digit;
    const double highest = printed_scale + half_digit;
    if (across <= 0 || down <= 0 || lowest <= 0) {
        return std::nullopt;
    }
    const auto across_pixels = static_cast<double>(across);
    const auto widest = static_cast<std::int64_t>(std::ceil(across_pixels / lowest));
    const auto narrowest = static_cast<std::int64_t>(std::floor(across_pixels / highest));
    for (std::int64_t width = widest; width >= narrowest && width > 0; --width) {
        const double scale = across_pixels / static_cast<double>(width);
        if ((down * width) % across == 0 && scale >= lowest && scale <= highest) {
            return logical_size{width, down * width / across};
        }
    }
    // No whole size fits: not a scale Hyprland takes. The widest box the printed scale allows.
    return logical_size{widest,
                        static_cast<std::int64_t>(std::ceil(static_cast<double>(down) / lowest))};
}

// j/monitors: the monitors Hyprland shows on, each at its place ("x", "y", logical pixels) with
// its mode ("width", "height", pixels before the transform), "scale" and "transform".
std::vector<layout_box> monitor_boxes(const std::string& answer) {
    const QJsonDocument document = json_of(answer);
    if (!document.isArray()) {
        fail("からのモニターの一覧を読み取れません");
    }
    std::vector<layout_box> boxes;
    const QJsonArray monitors = document.array();
    for (const auto& each : monitors) {
        const QJsonObject monitor = each.toObject();
        if (monitor.value(QLatin1String("disabled")).toBool(false)) {
            continue;
        }
        const std::optional<int> x = json_pixel(monitor, "x");
        const std::optional<int> y = json_pixel(monitor, "y");
        const bool is_turned = (monitor.value(QLatin1String("transform")).toInt() & 1) != 0;
        const auto mode_width = monitor.value(QLatin1String("width")).toInteger();
        const auto mode_height = monitor.value(QLatin1String("height")).toInteger();
        const std::optional<logical_size> size = logical_size_of(
            is_turned ? mode_height : mode_width, is_turned ? mode_width : mode_height,
            monitor.value(QLatin1String("scale")).toDouble());
        if (!x || !y || !size) {
            fail("からのモニターの一覧を読み取れません");
        }
        boxes.push_back({*x, *y, size->width, size->height});
    }
    return boxes;
}

} // namespace

hyprland_pointer_reader::hyprland_pointer_reader(std::string socket_path, std::string runtime_dir)
    : socket_(std::move(socket_path), std::move(runtime_dir), compositor, "制御ソケット") {}

std::string hyprland_pointer_reader::ask(std::string_view request,
                                         steady_clock::time_point deadline) {
    // Hyprland answers one request a connection.
    const socket_fd fd = socket_.connect(deadline);
    return ask_on(fd.get(), request, deadline);
}

sampling::position hyprland_pointer_reader::read_position() {
    const auto deadline = steady_clock::now() + answer_timeout;
    const QJsonDocument document = json_of(ask(cursor_request, deadline));
    if (!document.isObject()) {
        fail("からの応答を読み取れません");
    }
    const sampling::position at{coordinate(document.object(), "x"),
                                coordinate(document.object(), "y")};
    if (!layout_holds_asking(monitors_, at,
                             [&] { return monitor_boxes(ask(monitors_request, deadline)); })) {
        fail("が知らせたマウスポインターの" + off_every_output(at));
    }
    return at;
}

} // namespace wayland
