#pragma once

#include <memory>
#include <string>

#include "sampling/pointer_reader.hpp"
#include "wayland/client/compositor_globals.hpp"
#include "x11/xwayland_probe.hpp"

// Which pointer reader a desktop session gets. Nothing above the reader interface learns
// which one it is.
namespace session {

enum class backend { x11, kwin, mutter, hyprland, wayfire, cursor_capture, overlay, unsupported };

// What start-up learns of the session: the X server's own word, the environment's hints and
// the compositors' names on the session bus.
struct session_facts {
    x11::server_kind server = x11::server_kind::plain;
    std::string session_type;        // $XDG_SESSION_TYPE
    std::string wayland_display;     // $WAYLAND_DISPLAY
    std::string current_desktop;     // $XDG_CURRENT_DESKTOP
    std::string hyprland_signature;  // $HYPRLAND_INSTANCE_SIGNATURE
    std::string sway_socket;         // $SWAYSOCK
    std::string wayfire_socket;      // $WAYFIRE_SOCKET
    std::string runtime_dir;         // $XDG_RUNTIME_DIR, where the compositors' sockets lie
    bool has_kwin = false;           // org.kde.KWin is on the session bus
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
    std::string missing_part;        // why a part of the program that asking needs is missing
};

[[nodiscard]] backend choose_backend(const session_facts& facts);

// What the session tells of its compositor's ways beyond what the compositor says itself.
[[nodiscard]] wayland::compositor_hints compositor_hints_of(const session_facts& facts);

// The desktop's name as the user knows it, for a message that names it.
[[nodiscard]] std::string desktop_name(const session_facts& facts);

// Reads the environment and, in a Wayland session only, asks the session bus which compositor
// Reads the environment and, in a Wayland session only, asks the compositor at $WAYLAND_DISPLAY
// what it offers, the session bus which compositor runs where the compositor's own protocols
// don't answer or it is KWin, and Wayfire's IPC socket whether it tells the cursor's position.
// A plain X server is never asked anything more. Call it on the main thread: asking the bus may
// make the application object.
[[nodiscard]] session_facts gather_facts(x11::server_kind server);

// The reader for the session: x11_reader itself on a plain X server, else the compositor's.
// Cheap: a reader that needs a script, a stream or a permission sets it up at its first
// reading.
[[nodiscard]] std::unique_ptr<sampling::pointer_reader>
reader_for_session(const session_facts& facts,
                   std::unique_ptr<sampling::pointer_reader> x11_reader);

} // namespace session
