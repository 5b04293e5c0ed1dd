#pragma once

#include <optional>

#include <QProcess>
#include <QString>
#include <QStringList>

namespace test_support {

// The names of the input devices that the X server of $DISPLAY lists, through xinput; nothing
// when xinput fails.
inline std::optional<QStringList> x_input_devices() {
    QProcess xinput;
    xinput.start(QStringLiteral("xinput"),
                 {QStringLiteral("list"), QStringLiteral("--name-only")});
    if (!xinput.waitForFinished(10000) || xinput.exitStatus() != QProcess::NormalExit ||
        xinput.exitCode() != 0) {
        return std::nullopt;
    }
    return QString::fromUtf8(xinput.readAllStandardOutput())
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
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
