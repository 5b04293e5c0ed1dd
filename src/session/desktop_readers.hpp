#pragma once

#include <memory>
#include <optional>
#include <string>

#include "sampling/pointer_reader.hpp"
#include "wayland/client/compositor_answer.hpp"
#include "wayland/client/offered_ways.hpp"
#include "wayland/wayfire/wayfire_pointer_reader.hpp"

// What the readers of the desktops bring: libwayland-client for the compositors' own
// protocols, which a Wayland session's start-up asks the compositor through; QtCore and QtDBus
// for KDE Plasma, Hyprland and Wayfire; PipeWire besides under GNOME. A command on X11 needs
// none of it, nor one on a compositor read through Wayland's own protocols the Qt of the
// others, so the programs load these as modules when a session asks for them
// (desktop_readers_loaded.cpp); tests and benchmarks link them (desktop_readers_linked.cpp). A
// program links one of the two.
namespace session {

// What the session bus says of the desktop.
struct bus_facts {
    bool has_kwin = false;   // org.kde.KWin is on the session bus
    bool has_mutter = false; // org.gnome.Mutter.ScreenCast is on the session bus
};

// A compositor's socket, and the user's runtime folder ($XDG_RUNTIME_DIR), where it must lie.
struct socket_place {
    std::string path;
    std::string runtime_dir;
};

// What the reader of the compositors' own protocols is told of the session.
struct compositor_reader_setup {
    wayland::compositor_hints hints;
    std::string silent_advice; // appended where no way can read the pointer; empty for none
};

// Each throws std::runtime_error with a description when its module can't be loaded.
[[nodiscard]] std::optional<wayland::compositor_answer> ask_compositor();
[[nodiscard]] std::unique_ptr<sampling::pointer_reader>
make_compositor_reader(const compositor_reader_setup& setup);
[[nodiscard]] bus_facts ask_session_bus();
[[nodiscard]] std::unique_ptr<sampling::pointer_reader> make_kwin_reader();
[[nodiscard]] std::unique_ptr<sampling::pointer_reader> make_mutter_reader();
[[nodiscard]] std::unique_ptr<sampling::pointer_reader>
make_hyprland_reader(const socket_place& socket);
[[nodiscard]] std::unique_ptr<sampling::pointer_reader>
make_wayfire_reader(const socket_place& socket);
// What Wayfire's IPC socket says when asked for the cursor's position.
[[nodiscard]] wayland::wayfire_answer wayfire_answers(const socket_place& socket);

// The modules' files; their entry points are in module_entries.hpp.
inline constexpr const char* wayland_module = "wayland-reader.so";
inline constexpr const char* desktop_module = "desktop-readers.so";
inline constexpr const char* mutter_module = "mutter-reader.so";

} // namespace session
