#pragma once

#include <optional>

#include <QString>
#include <QStringList>

#include "support/run_tool.hpp"

namespace test_support {

// The names of the input devices that the X server of $DISPLAY lists, through xinput; nothing
// when xinput fails.
inline std::optional<QStringList> x_input_devices() {
    const tool_result xinput = run_tool(QStringLiteral("xinput"),
                                        {QStringLiteral("list"), QStringLiteral("--name-only")});
    if (!xinput.has_succeeded()) {
        return std::nullopt;
    }
    return QString::fromUtf8(xinput.output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Whether Xwayland lists a pointer device: it does only once the seat has a pointer.
inline std::optional<bool> xwayland_lists_a_pointer() {
    const std::optional<QStringList> devices = x_input_devices();
    if (!devices) {
        return std::nullopt;
    }
    return !devices->filter(QStringLiteral("xwayland-pointer")).isEmpty();
}

} // namespace test_support
