#include "reader_for_session.hpp"

#include <exception>

#include "sampling/failing_reader.hpp"
#include "session/desktop_readers.hpp"
#include "wayland/hyprland/hyprland_socket.hpp"
#include "wayland/unsupported_desktop.hpp"
#include "wayland/wayfire/wayfire_plugins_hint.hpp"

namespace session {

// The first match wins, so the order matters: KWin may have has_overlay set as well as has_kwin,
// and must be caught before the overlay test. Hyprland comes first because gather_facts asks
// nothing more once its signature is set.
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
    if (facts.has_wayfire_cursor || facts.is_wayfire_refused) {
        return backend::wayfire;
    }
    if (facts.has_cursor_capture) {
        return backend::cursor_capture;
    }
    if (facts.has_overlay) {
        return backend::overlay;
    }
    return backend::unsupported;
}

std::unique_ptr<sampling::pointer_reader>
reader_for_session(const session_facts& facts,
                   std::unique_ptr<sampling::pointer_reader> x11_reader) {
    if (!facts.missing_part.empty()) {
        return std::make_unique<sampling::failing_reader>(facts.missing_part);
    }
    try {
        switch (choose_backend(facts)) {
        case backend::x11:
            return x11_reader;
        case backend::kwin:
            return make_kwin_reader();
        case backend::mutter:
            return make_mutter_reader();
        case backend::hyprland:
            return make_hyprland_reader(
                {wayland::hyprland_socket_path(facts.hyprland_signature, facts.runtime_dir),
                 facts.runtime_dir});
        case backend::wayfire:
            return make_wayfire_reader({facts.wayfire_socket, facts.runtime_dir});
        case backend::cursor_capture:
        case backend::overlay: {
            // Where no way of these can read the pointer under Wayfire, its IPC can.
            return make_compositor_reader(
                {compositor_hints_of(facts), is_desktop(facts, "wayfire")
                                                 ? "。" + wayland::wayfire_plugins_hint()
                                                 : std::string()});
        }
        case backend::unsupported:
            break;
        }
    } catch (const std::exception& e) {
        return std::make_unique<sampling::failing_reader>(e.what());
    }
    return std::make_unique<sampling::failing_reader>(
        wayland::unsupported_description(desktop_name(facts)));
}

} // namespace session
