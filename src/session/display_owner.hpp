#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

// Whose X server $DISPLAY names in a Wayland session, told without connecting to it. KWin 6,
// GNOME and sway (xwayland enable) start their Xwayland only when an X11 client connects, so a
// connection only to ask would start one; an X server nested in the session (Xephyr, Xvfb), or
// another session's, is read through X as any X server is.
namespace session {

enum class display_owner {
    none,       // $DISPLAY is unset
    compositor, // the compositor's own Xwayland, running or waiting for its first client
    other,      // another X server: a nested one, another session's, a remote one
    unknown,    // nothing the session shows tells
};

// What the session shows of $DISPLAY's X server without connecting to it, each signal with its
// own "don't know".
struct display_evidence {
    std::string display;             // $DISPLAY
    std::optional<pid_t> compositor; // the process that listens on the compositor's socket
    // The live process that the display's lock file (/tmp/.X<n>-lock) names. An X server
    // writes its own pid there; a compositor that holds the display's sockets for its Xwayland
    // (wlroots, mutter, KWin, Hyprland, niri, weston) writes its own, before and after
    // Xwayland has started.
    std::optional<pid_t> lock_holder;
    // Whether the compositor's process holds a socket that listens at the display's address,
    // as a compositor that starts Xwayland on demand does; nothing where that can't be told
    // (no such socket in this network namespace, or the compositor's descriptors unreadable).
    std::optional<bool> compositor_listens;
};

// The display's number where $DISPLAY names a local display (":0", ":0.0", "unix:1"); nothing
// for a remote one, a socket's path, or a malformed name.
[[nodiscard]] std::optional<int> local_display_number(std::string_view display);

// Either signal that names the compositor decides; one that names another process says
// "other" where the other doesn't say the compositor's.
[[nodiscard]] display_owner judge_display(const display_evidence& evidence);

// Reads the lock file and, where that doesn't name the compositor, the system's sockets.
[[nodiscard]] display_evidence gather_display_evidence(const std::string& display,
                                                       std::optional<pid_t> compositor);

} // namespace session
