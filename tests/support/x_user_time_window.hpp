#pragma once

#include <cstdint>
#include <optional>

namespace test_support {

// Whether the window manager of $DISPLAY follows the user-time window of the process's X11
// window: the small window (_NET_WM_USER_TIME_WINDOW) that Qt makes at the window's first key
// or button press and destroys with the window, whose property changes the window manager asks
// for (PropertyChangeMask) once it has read of it. Nothing while the process shows no X11
// window with one, or when the server can't be asked.
//
// mutter (43 and later) asks outside any trap of X errors, and GNOME Shell 43 ends on the
// BadWindow when the window is gone by then: an X11 window closed with Alt+F4 before it had a
// key press made the window at the Alt, just before its end. A test that closes one with keys
// first presses one and waits for this.
[[nodiscard]] std::optional<bool> is_user_time_window_followed(std::int64_t pid);

} // namespace test_support
