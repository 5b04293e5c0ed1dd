#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QtGlobal>

namespace test_support {

// How long a test waits for a program's answer on a bus (a compositor's, a daemon's, a
// window's): one that has stopped answering fails the test within seconds rather than after
// D-Bus's own 25 s, and a test that waits for something through such calls still ends within
// its own bound.
constexpr int bus_answer_ms = 5000;

// The call's answer, an error reply among them. No answer within the time is an error reply
// too, and a warning that names the call; other errors are the caller's to judge (some calls
// are meant to be refused).
inline QDBusMessage bus_call(const QDBusConnection& bus, const QDBusMessage& call,
                             QDBus::CallMode mode = QDBus::Block, int timeout_ms = bus_answer_ms) {
    QDBusMessage reply = bus.call(call, mode, timeout_ms);
    if (reply.type() == QDBusMessage::ErrorMessage &&
        reply.errorName() == QStringLiteral("org.freedesktop.DBus.Error.NoReply")) {
        qWarning("no answer from %s to %s.%s within %d ms", qPrintable(call.service()),
                 qPrintable(call.interface()), qPrintable(call.member()), timeout_ms);
    }
    return reply;
}

inline QDBusMessage session_bus_call(const QDBusMessage& call) {
    return bus_call(QDBusConnection::sessionBus(), call);
}

} // namespace test_support
