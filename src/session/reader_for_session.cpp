#include "reader_for_session.hpp"

#include <cstdlib>

#include <QDBusConnection>
#include <QDBusConnectionInterface>

#include "wayland/client/cursor_capture_pointer_reader.hpp"
#include "wayland/hyprland/hyprland_pointer_reader.hpp"
#include "wayland/kwin/kwin_pointer_reader.hpp"
#include "wayland/mutter/mutter_reader_maker.hpp"
#include "wayland/unsupported_pointer_reader.hpp"
#include "wayland/wayfire/wayfire_pointer_reader.hpp"

namespace session {
namespace {

// Read at start-up, before the program starts any thread of its own.
std::string environment(const char* name) {
    const char* value = std::getenv(name); // NOLINT(concurrency-mt-unsafe)
    return value != nullptr ? value : "";
}

bool is_wayland_session(const session_facts& facts) {
    switch (facts.server) {
    case x11::server_kind::xwayland:
        return true;
    case x11::server_kind::plain:
        // A nested X server (Xephyr, Xvfb) in a Wayland session is a plain one.
        return false;
    case x11::server_kind::unknown:
        break;
    }
    return !facts.wayland_display.empty() || facts.session_type == "wayland";
}

bool is_on_session_bus(const QDBusConnectionInterface* bus, const char* name) {
    return bus != nullptr && bus->isServiceRegistered(QString::fromLatin1(name)).value();
}

} // namespace

backend choose_backend(const session_facts& facts) {
    if (!is_wayland_session(facts)) {
        return backend::x11;
    }
    if (!facts.hyprland_signature.empty()) {
        return backend::hyprland;
    }
    if (facts.has_kwin) {
        return backend::kwin;
    }
    if (facts.has_mutter) {
        return backend::mutter;
    }
    if (facts.has_wayfire_cursor) {
        return backend::wayfire;
    }
    if (facts.has_cursor_capture) {
        return backend::cursor_capture;
    }
    return backend::unsupported;
}

std::string desktop_name(const session_facts& facts) {
    if (!facts.current_desktop.empty()) {
        // "ubuntu:GNOME" lists the desktop's names, the most specific first.
        return facts.current_desktop.substr(0, facts.current_desktop.find(':'));
    }
    if (!facts.sway_socket.empty()) {
        return "sway";
    }
    return "";
}

session_facts gather_facts(x11::server_kind server) {
    session_facts facts;
    facts.server = server;
    facts.session_type = environment("XDG_SESSION_TYPE");
    facts.wayland_display = environment("WAYLAND_DISPLAY");
    facts.current_desktop = environment("XDG_CURRENT_DESKTOP");
    facts.hyprland_signature = environment("HYPRLAND_INSTANCE_SIGNATURE");
    facts.sway_socket = environment("SWAYSOCK");
    facts.wayfire_socket = environment("WAYFIRE_SOCKET");
    if (is_wayland_session(facts) && facts.hyprland_signature.empty()) {
        const QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
        facts.has_kwin = is_on_session_bus(bus, "org.kde.KWin");
        facts.has_mutter = is_on_session_bus(bus, "org.gnome.Mutter.ScreenCast");
        // One local round trip each, and only where no reader above would be chosen.
        facts.has_wayfire_cursor =
            !facts.has_kwin && !facts.has_mutter && wayland::wayfire_answers(facts.wayfire_socket);
        facts.has_cursor_capture = !facts.has_kwin && !facts.has_mutter &&
                                   !facts.has_wayfire_cursor && !facts.wayland_display.empty() &&
                                   wayland::offers_cursor_capture();
    }
    return facts;
}

std::unique_ptr<sampling::pointer_reader>
reader_for_session(const session_facts& facts,
                   std::unique_ptr<sampling::pointer_reader> x11_reader) {
    switch (choose_backend(facts)) {
    case backend::x11:
        return x11_reader;
    case backend::kwin:
        return std::make_unique<wayland::kwin_pointer_reader>();
    case backend::mutter:
        return wayland::make_mutter_reader();
    case backend::hyprland:
        return std::make_unique<wayland::hyprland_pointer_reader>(wayland::hyprland_socket_path(
            facts.hyprland_signature, environment("XDG_RUNTIME_DIR")));
    case backend::wayfire:
        return std::make_unique<wayland::wayfire_pointer_reader>(facts.wayfire_socket);
    case backend::cursor_capture:
        return std::make_unique<wayland::cursor_capture_pointer_reader>();
    case backend::unsupported:
        break;
    }
    return std::make_unique<wayland::unsupported_pointer_reader>(desktop_name(facts));
}

} // namespace session
