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

// The modules' files, and the entry points each module exports by these names.
inline constexpr const char* wayland_module = "wayland-reader.so";
inline constexpr const char* desktop_module = "desktop-readers.so";
inline constexpr const char* mutter_module = "mutter-reader.so";
namespace entry {
using ask_compositor = void (*)(std::optional<wayland::compositor_answer>*);
using make_compositor_reader = sampling::pointer_reader* (*)(const compositor_reader_setup*);
using ask_session_bus = void (*)(bus_facts*);
using make_reader = sampling::pointer_reader* (*)();
using make_reader_at = sampling::pointer_reader* (*)(const socket_place*);
using answers_at = wayland::wayfire_answer (*)(const socket_place*);
inline constexpr const char* ask_compositor_name = "mouse_coords_ask_compositor";
inline constexpr const char* make_compositor_reader_name = "mouse_coords_make_compositor_reader";
inline constexpr const char* ask_session_bus_name = "mouse_coords_ask_session_bus";
inline constexpr const char* make_kwin_reader_name = "mouse_coords_make_kwin_reader";
inline constexpr const char* make_mutter_reader_name = "mouse_coords_make_mutter_reader";
inline constexpr const char* make_hyprland_reader_name = "mouse_coords_make_hyprland_reader";
inline constexpr const char* make_wayfire_reader_name = "mouse_coords_make_wayfire_reader";
inline constexpr const char* wayfire_answers_name = "mouse_coords_wayfire_answers";
} // namespace entry

} // namespace session
