#include "kwin_position_sink.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <QDBusError>
#include <QDBusMessage>
#include <QJsonArray>
#include <QJsonDocument>

#include "kwin_pointer_reader.hpp"

namespace wayland {

kwin_position_sink::kwin_position_sink(kwin_pointer_reader& reader)
    : reader_(reader) {}

void kwin_position_sink::position(int x, int y, const QString& outputs) {
    if (is_from_kwin()) {
        reader_.take_position(x, y, is_on_an_output(outputs, x, y));
    }
}

void kwin_position_sink::position(double x, double y, const QString& outputs) {
    constexpr double limit = 1e9;
    if (!is_from_kwin() || !std::isfinite(x) || !std::isfinite(y) || std::abs(x) >= limit ||
        std::abs(y) >= limit) {
        return;
    }
    // Fractional positions (a scaled output) are rounded down, as pixels count and as KWin
    // itself tells which output holds the pointer.
    const auto pixel_x = static_cast<std::int32_t>(std::floor(x));
    const auto pixel_y = static_cast<std::int32_t>(std::floor(y));
    reader_.take_position(pixel_x, pixel_y, is_on_an_output(outputs, pixel_x, pixel_y));
}

void kwin_position_sink::position(int /*x*/, int /*y*/) {
    is_from_kwin();
}

void kwin_position_sink::position(double /*x*/, double /*y*/) {
    is_from_kwin();
}

bool kwin_position_sink::is_from_kwin() {
    if (!kwin_owner_.isEmpty() && message().service() == kwin_owner_) {
        return true;
    }
    sendErrorReply(QDBusError::AccessDenied,
                   QString::fromUtf8("マウス位置は KWin からのみ受け付けます"));
    return false;
}

// KWin moves the pointer only where an output's rectangle holds its position rounded down
// (its pointer input checks each move so), so a position outside all of them is no reading
// of the pointer.
bool is_on_an_output(const QString& outputs, int x, int y) {
    const QJsonArray list = QJsonDocument::fromJson(outputs.toUtf8()).array();
    bool is_held = list.isEmpty();
    for (const auto& output : list) {
        const QJsonArray rectangle = output.toArray();
        if (rectangle.size() != 4 ||
            !std::all_of(rectangle.begin(), rectangle.end(),
                         [](const QJsonValue& value) { return value.isDouble(); })) {
            return true;
        }
        const double left = rectangle[0].toDouble();
        const double top = rectangle[1].toDouble();
        is_held = is_held || (left <= x && x < left + rectangle[2].toDouble() && top <= y &&
                              y < top + rectangle[3].toDouble());
    }
    return is_held;
}

} // namespace wayland
