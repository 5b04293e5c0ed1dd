#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session/display_owner.hpp"
#include "wayland/client/offered_ways.hpp"
#include "x11/xwayland_probe.hpp"

namespace session {

// What start-up learns of the session: the environment's hints, the compositor's answer, whose
// X server $DISPLAY names and, where it was asked, that server's own word, and the compositors'
// names on the session bus.
struct session_facts {
    x11::server_kind server = x11::server_kind::plain;
    std::string session_type;       // $XDG_SESSION_TYPE
    std::string wayland_display;    // $WAYLAND_DISPLAY
    std::string x_display;          // $DISPLAY
    std::string current_desktop;    // $XDG_CURRENT_DESKTOP
    std::string hyprland_signature; // $HYPRLAND_INSTANCE_SIGNATURE
    std::string sway_socket;        // $SWAYSOCK
    std::string wayfire_socket;     // $WAYFIRE_SOCKET
    std::string runtime_dir;        // $XDG_RUNTIME_DIR, where the compositors' sockets lie
    // The interface names the compositor at $WAYLAND_DISPLAY offers; nothing where none
    // answered.
    std::optional<std::vector<std::string>> compositor_interfaces;
    display_owner display = display_owner::none; // whose X server $DISPLAY names
    bool has_kwin = false;                       // org.kde.KWin is on the session bus
    bool has_mutter = false;         // org.gnome.Mutter.ScreenCast is on the session bus
    bool has_wayfire_cursor = false; // $WAYFIRE_SOCKET answers with the cursor's position
                                     // (Wayfire 0.10 and later with ipc and ipc-rules)
    bool is_wayfire_refused = false; // $WAYFIRE_SOCKET names a socket that isn't the user's
                                     // own: the run fails with why, rather than read the
                                     // pointer another way
    bool has_cursor_capture = false; // the compositor offers ext-image-copy-capture-v1's cursor
                                     // sessions (wlroots, COSMIC, niri)
    bool has_overlay = false;        // it offers what an overlay needs to be told where the
                                     // pointer is (wlr-layer-shell and the rest)
    bool has_kde_protocols = false;  // it offers KDE's own: KWin, which has a reader of its own
    std::string missing_part;        // why a part of the program that asking needs is missing
};

// Reads the environment and, where $WAYLAND_DISPLAY is set, asks the compositor there once
// what it offers and which process it is, and tells from the display's lock file and sockets
// whose X server $DISPLAY names (display_owner.hpp). Asks no X server and no bus: the facts
// that need those come from needs_x_server's asking and from ask_desktop. Its own X server
// is taken for Xwayland without asking it.
[[nodiscard]] session_facts gather_facts();

// Whether the reader's choice needs the X server's own word: where no compositor answered (an
// X11 session, or a Wayland one whose compositor is gone), and where $DISPLAY names an X server
// that isn't the compositor's. Never where a compositor answered and $DISPLAY is its own, is
// unset, or can't be told: a compositor that starts Xwayland for its first X11 client would
// start it for the question.
[[nodiscard]] bool needs_x_server(const session_facts& facts);

// In a Wayland session, asks the session bus which compositor runs where the compositor's own
// protocols don't answer or it is KWin, and Wayfire's IPC socket whether it tells the cursor's
// position. Call it on the main thread: asking the bus may make the application object.
void ask_desktop(session_facts& facts);

// What the session tells of its compositor's ways beyond what the compositor says itself.
[[nodiscard]] wayland::compositor_hints compositor_hints_of(const session_facts& facts);

// The desktop's name as the user knows it, for a message that names it.
[[nodiscard]] std::string desktop_name(const session_facts& facts);

// Whether the desktop's name is name (in lower case), in any case.
[[nodiscard]] bool is_desktop(const session_facts& facts, std::string_view name);

// Whether the session is a Wayland one: by what is known of $DISPLAY's X server (its own word
// where it was asked; Xwayland where the display's lock file or sockets name the compositor,
// unasked), else by the environment ($WAYLAND_DISPLAY set, or $XDG_SESSION_TYPE wayland).
[[nodiscard]] bool is_wayland_session(const session_facts& facts);

} // namespace session
