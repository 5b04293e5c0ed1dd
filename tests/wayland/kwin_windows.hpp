#pragma once

#include <optional>
#include <vector>

#include <QString>

namespace test_support {

// A window of KWin's as KWin itself describes it to a script.
struct kwin_window {
    // "xdg_shell" for a Wayland client's window, "xwayland" for an X11 one's, as sway names
    // them; KWin's own name of any other kind.
    QString shell;
    QString desktop_file_name; // a Wayland window's app id
    bool is_active = false;
};

// What KWin does to the windows of a process, from a script of the test's own.
enum class window_action {
    none,
    activate, // focuses it, as a click on it would
    close,    // closes it, as its title bar's close button does
};

// The windows that KWin has of the process, after KWin did that to each; nothing where the
// script could not be run in KWin or did not answer. KWin 6 lists them with windowList(),
// KWin 5 with clientList().
[[nodiscard]] std::optional<std::vector<kwin_window>>
kwin_windows_of(qint64 pid, window_action action = window_action::none);

} // namespace test_support
