#include "reader_for_session.hpp"

#include <algorithm>
#include <cstdlib>

#include <exception>
#include <stdexcept>

#include "session/desktop_readers.hpp"
#include "wayland/client/compositor_pointer_reader.hpp"
#include "wayland/hyprland/hyprland_socket.hpp"
#include "wayland/unsupported_pointer_reader.hpp"
#include "wayland/wayfire/wayfire_plugins_hint.hpp"

namespace session {
namespace {

// Read at start-up, before the program has started any thread that could change the
// environment.
std::string environment(const char* name) {
    const char* value = std::getenv(name); // NOLINT(concurrency-mt-unsafe)
    return value != nullptr ? value : "";
}

std::string lower_case(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return text;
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

// Where a reader can't be had (a broken installation), every reading says why, as a failing
// run does.
class failing_reader final : public sampling::pointer_reader {
public:
    explicit failing_reader(std::string description)
        : description_(std::move(description)) {}
    sampling::position read_position() override { throw std::runtime_error(description_); }

private:
    std::string description_;
};

} // namespace

wayland::compositor_hints compositor_hints_of(const session_facts& facts) {
    const std::string desktop = lower_case(desktop_name(facts));
    return {.scales = desktop == "labwc" || desktop == "river" ? wayland::scale_grid::in_256ths
                                                               : wayland::scale_grid::in_120ths,
            .refocuses_at_once = desktop == "labwc" || desktop == "wayfire"};
}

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
    facts.runtime_dir = environment("XDG_RUNTIME_DIR");
    if (!is_wayland_session(facts) || !facts.hyprland_signature.empty()) {
        return facts;
    }
    // One local round trip first: where the compositor offers a way of its own protocols and is
    // not KWin, the session bus, and the libraries that ask it, aren't needed.
    wayland::offered_ways ways;
    if (!facts.wayland_display.empty()) {
        ways = wayland::offered_ways_to_read(compositor_hints_of(facts));
    }
    if (!(ways.cursor_sessions || ways.overlay) || ways.kde_protocols) {
        try {
            const bus_facts bus = ask_session_bus();
            facts.has_kwin = bus.has_kwin;
            facts.has_mutter = bus.has_mutter;
        } catch (const std::exception& e) {
            facts.missing_part = e.what();
        }
    }
    // One local round trip, and only where Wayfire's IPC socket is named.
    if (!facts.has_kwin && !facts.has_mutter && !facts.wayfire_socket.empty() &&
        facts.missing_part.empty()) {
        try {
            const wayland::wayfire_answer answer =
                wayfire_answers({facts.wayfire_socket, facts.runtime_dir});
            facts.has_wayfire_cursor = answer == wayland::wayfire_answer::tells_cursor;
            facts.is_wayfire_refused = answer == wayland::wayfire_answer::refused;
        } catch (const std::exception& e) {
            facts.missing_part = e.what();
        }
    }
    facts.has_cursor_capture = ways.cursor_sessions;
    facts.has_overlay = ways.overlay;
    return facts;
}

std::unique_ptr<sampling::pointer_reader>
reader_for_session(const session_facts& facts,
                   std::unique_ptr<sampling::pointer_reader> x11_reader) {
    if (!facts.missing_part.empty()) {
        return std::make_unique<failing_reader>(facts.missing_part);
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
        case backend::overlay:
            // Where no way of these can read the pointer under Wayfire, its IPC can.
            return std::make_unique<wayland::compositor_pointer_reader>(
                compositor_hints_of(facts), lower_case(desktop_name(facts)) == "wayfire"
                                                ? "。" + wayland::wayfire_plugins_hint()
                                                : std::string());
        case backend::unsupported:
            break;
        }
    } catch (const std::exception& e) {
        return std::make_unique<failing_reader>(e.what());
    }
    return std::make_unique<wayland::unsupported_pointer_reader>(desktop_name(facts));
}

} // namespace session
