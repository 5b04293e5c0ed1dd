#include "session_facts.hpp"

#include <algorithm>
#include <cstdlib>
#include <exception>

#include "session/desktop_readers.hpp"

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

} // namespace

wayland::compositor_hints compositor_hints_of(const session_facts& facts) {
    return {.scales = is_desktop(facts, "labwc") || is_desktop(facts, "river")
                          ? wayland::scale_grid::in_256ths
                          : wayland::scale_grid::in_120ths,
            .refocuses_at_once = is_desktop(facts, "labwc") || is_desktop(facts, "wayfire")};
}

bool is_desktop(const session_facts& facts, std::string_view name) {
    return lower_case(desktop_name(facts)) == name;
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

session_facts gather_facts() {
    session_facts facts;
    facts.server = x11::server_kind::unknown;
    facts.session_type = environment("XDG_SESSION_TYPE");
    facts.wayland_display = environment("WAYLAND_DISPLAY");
    facts.x_display = environment("DISPLAY");
    facts.current_desktop = environment("XDG_CURRENT_DESKTOP");
    facts.hyprland_signature = environment("HYPRLAND_INSTANCE_SIGNATURE");
    facts.sway_socket = environment("SWAYSOCK");
    facts.wayfire_socket = environment("WAYFIRE_SOCKET");
    facts.runtime_dir = environment("XDG_RUNTIME_DIR");
    // libwayland would try "wayland-0" where WAYLAND_DISPLAY is unset: an X11 session asks no
    // compositor anything, and loads nothing that would.
    std::optional<pid_t> compositor;
    if (!facts.wayland_display.empty()) {
        try {
            if (std::optional<wayland::compositor_answer> answer = ask_compositor()) {
                facts.compositor_interfaces = std::move(answer->interfaces);
                compositor = answer->pid;
            }
        } catch (const std::exception& e) {
            facts.missing_part = e.what();
        }
    }
    // Where no compositor answered, its X server's own word decides (needs_x_server).
    facts.display = facts.compositor_interfaces
                        ? judge_display(gather_display_evidence(facts.x_display, compositor))
                        : (facts.x_display.empty() ? display_owner::none : display_owner::unknown);
    if (facts.display == display_owner::compositor) {
        facts.server = x11::server_kind::xwayland;
    }
    if (facts.compositor_interfaces) {
        const wayland::offered_ways ways =
            wayland::ways_offered(*facts.compositor_interfaces, compositor_hints_of(facts));
        facts.has_cursor_capture = ways.cursor_sessions;
        facts.has_overlay = ways.overlay;
        facts.has_kde_protocols = ways.kde_protocols;
    }
    return facts;
}

bool needs_x_server(const session_facts& facts) {
    if (!facts.missing_part.empty()) {
        return false; // the reader fails with why, whatever the X server would say
    }
    return !facts.compositor_interfaces || facts.display == display_owner::other;
}

void ask_desktop(session_facts& facts) {
    if (!is_wayland_session(facts) || !facts.hyprland_signature.empty() ||
        !facts.missing_part.empty()) {
        return;
    }
    // Where the compositor offers a way of its own protocols and is not KWin, the session bus,
    // and the libraries that ask it, aren't needed.
    if (!(facts.has_cursor_capture || facts.has_overlay) || facts.has_kde_protocols) {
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
}

} // namespace session
