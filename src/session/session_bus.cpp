/*
 * Looks up the service names of KWin and Mutter's screen cast; without a bus interface, neither
 * counts as present.
 */
#include "session_bus.hpp"

#include <QDBusConnection>
#include <QDBusConnectionInterface>

namespace session {
namespace {

bool is_on_session_bus(const QDBusConnectionInterface* bus, const char* name) {
    // If the call fails, value() gives a default bool, which is false.
    return bus != nullptr && bus->isServiceRegistered(QString::fromLatin1(name)).value();
}

} // namespace

bus_facts ask_session_bus_now() {
    const QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    return {is_on_session_bus(bus, "org.kde.KWin"),
            is_on_session_bus(bus, "org.gnome.Mutter.ScreenCast")};
}

} // namespace session
