#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QThread>
#include <QVariant>

#include "sampling/pointer_reader.hpp"
#include "support/bus_call.hpp"

// Moving mutter's pointer from a test or a benchmark in the session, over mutter's own
// remote-desktop interface.
namespace test_support::mutter {

using sampling::position;

inline const QString mutter_screen_cast = QStringLiteral("org.gnome.Mutter.ScreenCast");
inline const QString mutter_remote_desktop = QStringLiteral("org.gnome.Mutter.RemoteDesktop");
inline const QString screen_cast_sessions = QStringLiteral("/org/gnome/Mutter/ScreenCast/Session");

inline QDBusMessage bus_call(const QString& service, const QString& path, const QString& interface,
                             const QString& method, const QVariantList& arguments = {}) {
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    return session_bus_call(message);
}

inline QVariant bus_property(const QString& service, const QString& path, const QString& interface,
                             const QString& name) {
    const QDBusMessage reply =
        bus_call(service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                 QStringLiteral("Get"), {interface, name});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return {};
    }
    return qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant();
}

inline QString reply_path(const QDBusMessage& reply) {
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return {};
    }
    return qvariant_cast<QDBusObjectPath>(reply.arguments().constFirst()).path();
}

// Moves mutter's real pointer as a remote-desktop client does: through a screen-cast stream of
// each monitor, in that monitor's pixels.
class remote_pointer {
public:
    struct monitor {
        QString stream;
        QPoint origin; // in the layout, as the stream's own parameters say
        QSize size;
    };

    // Empty when mutter refused; error() says why.
    bool start() {
        // mutter takes its names on the bus one after the other, and a program it starts may
        // come between them, its screen cast there and its remote desktop not yet.
        const QDeadlineTimer deadline(5000);
        while (!QDBusConnection::sessionBus()
                    .interface()
                    ->isServiceRegistered(mutter_remote_desktop)
                    .value()) {
            if (deadline.hasExpired()) {
                error_ = QStringLiteral("no mutter's remote desktop on the bus within 5 s");
                return false;
            }
            QThread::msleep(20);
        }
        const QString rd_path = reply_path(
            bus_call(mutter_remote_desktop, QStringLiteral("/org/gnome/Mutter/RemoteDesktop"),
                     mutter_remote_desktop, QStringLiteral("CreateSession")));
        if (rd_path.isEmpty()) {
            return failed("RemoteDesktop.CreateSession");
        }
        session_ = rd_path;
        const QVariant id = bus_property(mutter_remote_desktop, rd_path,
                                         QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session"),
                                         QStringLiteral("SessionId"));
        const QString sc_path =
            reply_path(bus_call(mutter_screen_cast, QStringLiteral("/org/gnome/Mutter/ScreenCast"),
                                mutter_screen_cast, QStringLiteral("CreateSession"),
                                {QVariantMap{{QStringLiteral("remote-desktop-session-id"), id}}}));
        if (sc_path.isEmpty()) {
            return failed("ScreenCast.CreateSession");
        }
        screen_cast_session_ = sc_path.section(QLatin1Char('/'), -1);
        for (const QString& connector : {QStringLiteral("Meta-0"), QStringLiteral("Meta-1")}) {
            const QString stream = reply_path(bus_call(
                mutter_screen_cast, sc_path, QStringLiteral("org.gnome.Mutter.ScreenCast.Session"),
                QStringLiteral("RecordMonitor"),
                {connector, QVariantMap{{QStringLiteral("cursor-mode"),
                                         QVariant::fromValue(std::uint32_t{1})}}}));
            if (stream.isEmpty()) {
                break; // only as many monitors as the session has
            }
            const auto parameters = qdbus_cast<QVariantMap>(bus_property(
                mutter_screen_cast, stream, QStringLiteral("org.gnome.Mutter.ScreenCast.Stream"),
                QStringLiteral("Parameters")));
            monitor m{stream, pair(parameters.value(QStringLiteral("position"))), {}};
            const QPoint size = pair(parameters.value(QStringLiteral("size")));
            m.size = QSize(size.x(), size.y());
            monitors_.push_back(m);
        }
        if (monitors_.empty()) {
            return failed("ScreenCast.Session.RecordMonitor");
        }
        const QDBusMessage started = bus_call(
            mutter_remote_desktop, rd_path,
            QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session"), QStringLiteral("Start"));
        if (started.type() != QDBusMessage::ReplyMessage) {
            return failed("RemoteDesktop.Session.Start");
        }
        return true;
    }

    // Ends the remote-desktop session and its screen cast; the pointer stays where it is.
    bool stop() {
        const QDBusMessage stopped = bus_call(
            mutter_remote_desktop, session_,
            QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session"), QStringLiteral("Stop"));
        session_.clear();
        screen_cast_session_.clear();
        monitors_.clear();
        return stopped.type() == QDBusMessage::ReplyMessage ||
               failed("RemoteDesktop.Session.Stop");
    }

    // Returns the position in the layout, or nothing when mutter refused.
    std::optional<position> move(std::size_t monitor_index, int x, int y) {
        const monitor& m = monitors_.at(monitor_index);
        const QDBusMessage reply = bus_call(
            mutter_remote_desktop, session_,
            QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session"),
            QStringLiteral("NotifyPointerMotionAbsolute"), {m.stream, double(x), double(y)});
        if (reply.type() != QDBusMessage::ReplyMessage) {
            failed("NotifyPointerMotionAbsolute");
            return std::nullopt;
        }
        return position{m.origin.x() + x, m.origin.y() + y};
    }

    // Presses the keys in order and lets them go in reverse, as a hand on mutter's keyboard:
    // {Alt_L, F4} closes the focused window.
    bool press_keys(const std::vector<std::uint32_t>& keysyms) {
        const auto key = [&](std::uint32_t keysym, bool is_down) {
            return notify(QStringLiteral("NotifyKeyboardKeysym"), {keysym, is_down});
        };
        for (const std::uint32_t keysym : keysyms) {
            if (!key(keysym, true)) {
                return false;
            }
        }
        for (std::size_t k = keysyms.size(); k-- > 0;) {
            if (!key(keysyms[k], false)) {
                return false;
            }
        }
        return true;
    }

    // A press and a release of the left button, where the pointer is.
    bool click() {
        constexpr int left_button = 0x110; // BTN_LEFT
        return notify(QStringLiteral("NotifyPointerButton"), {left_button, true}) &&
               notify(QStringLiteral("NotifyPointerButton"), {left_button, false});
    }

    // The session's keyboard too, which mutter makes with the session's keymap: presses
    // (true) or releases (false) the key of an evdev code.
    bool hold_key(std::uint32_t code, bool is_pressed) {
        return notify(QStringLiteral("NotifyKeyboardKeycode"),
                      {QVariant::fromValue(code), is_pressed});
    }

    [[nodiscard]] const std::vector<monitor>& monitors() const { return monitors_; }
    [[nodiscard]] const QString& screen_cast_session() const { return screen_cast_session_; }
    [[nodiscard]] const QString& error() const { return error_; }

private:
    static QPoint pair(const QVariant& value) {
        int x = 0;
        int y = 0;
        const auto argument = value.value<QDBusArgument>();
        argument.beginStructure();
        argument >> x >> y;
        argument.endStructure();
        return {x, y};
    }

    bool notify(const QString& method, const QVariantList& arguments) {
        const QDBusMessage reply =
            bus_call(mutter_remote_desktop, session_,
                     QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session"), method, arguments);
        return reply.type() == QDBusMessage::ReplyMessage || failed(qPrintable(method));
    }

    bool failed(const char* step) {
        error_ = QString::fromLatin1(step) + QStringLiteral(" failed: ") +
                 QDBusConnection::sessionBus().lastError().message();
        return false;
    }

    QString session_;
    QString screen_cast_session_;
    std::vector<monitor> monitors_;
    QString error_;
};

} // namespace test_support::mutter
