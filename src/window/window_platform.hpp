#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QStringList>

// Which of Qt's platforms the window opens on, chosen before the application object exists.
enum class window_platform {
    x11,              // the X server's, which must answer: an X11 session, or the user's choice
    wayland,          // the compositor's, and no X server is asked anything
    x11_else_wayland, // the X server's where one answers, the compositor's where none does
};

// What the choice depends on, as start-up finds it.
struct platform_facts {
    std::string user_platform;   // $QT_QPA_PLATFORM
    std::string current_desktop; // $XDG_CURRENT_DESKTOP
    // The interfaces of the compositor at $WAYLAND_DISPLAY; nothing where none answers.
    std::optional<std::vector<std::string>> compositor_interfaces;
    // The pointer is read through the X server of $DISPLAY (an X11 session, or an X server
    // nested in a Wayland one), which the window then shows on.
    bool is_x11_session = false;
    // A decoration plugin that Qt's Wayland platform picks under GNOME for GNOME's own title bar
    // is installed.
    bool has_gnome_title_bars = false;
};

// Whether a folder of Qt's plugins holds a title bar that Qt's Wayland platform takes for GNOME
// by itself: Qt's adwaita plugin (Qt 6.8 and later) or another that answers to its names.
[[nodiscard]] bool has_gnome_title_bars(const QStringList& plugin_folders);

[[nodiscard]] window_platform choose_window_platform(const platform_facts& facts);

// Reads $QT_QPA_PLATFORM and Qt's plugins, with what the session's start-up learnt: the
// desktop's name, the compositor's interfaces and whether the pointer is read through X.
[[nodiscard]] platform_facts
gather_platform_facts(std::string current_desktop,
                      std::optional<std::vector<std::string>> compositor_interfaces,
                      bool is_x11_session);
