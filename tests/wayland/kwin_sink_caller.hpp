#pragma once

#include <optional>

#include <QDBusMessage>
#include <QString>
#include <QVariantList>

namespace test_support {

// Where a program's KWin reader takes the positions that its script sends.
struct kwin_sink {
    QString bus_name;
    QString path;
};

// Found as any other program on the session bus could find it: the connection of the
// program's process, and the reader's object among those it exports.
std::optional<kwin_sink> kwin_sink_of(qint64 pid);

// Calls the sink's position method with the arguments from a bus connection of the test's
// own, which isn't KWin's; returns the answer.
QDBusMessage call_as_another_program(const kwin_sink& sink, const QVariantList& arguments);

} // namespace test_support
