#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "sampling/pointer_reader.hpp"
#include "session/desktop_readers.hpp"

// What passes between a program and the modules it loads (desktop_readers_loaded.cpp on the
// program's side, src/modules/ on theirs). No exception crosses: wayland-reader.so links the
// C++ runtime into itself, as the command does, and the Qt modules use the shared one, so the
// two sides may be two runtimes, and an exception thrown in one and caught in the other is
// counted in flight by the one and out by the other (std::uncaught_exceptions is then wrong on
// both sides for the rest of the program's life). Each entry catches what its call throws and
// says instead whether the call was made, and why not; the program throws its own error with
// that description. Strings, vectors and readers do cross: both runtimes keep the same C++ ABI,
// take their memory from the same malloc, and a reader is deleted by its own destructor.
namespace session::entry {

// A reader as a module hands it over: the same as a pointer_reader, nothing of it throwing.
class module_reader {
public:
    virtual ~module_reader() = default;
    // The position, or false with why in *why.
    virtual bool read_position(sampling::position* at, std::string* why) noexcept = 0;
    virtual void run_begins(std::chrono::nanoseconds interval) noexcept = 0;
    virtual void run_ended() noexcept = 0;
    virtual void release() noexcept = 0;

protected:
    module_reader() = default;
    module_reader(const module_reader&) = default;
    module_reader& operator=(const module_reader&) = default;
};

// Each returns whether its call was made, and where it wasn't, puts why in its last argument.
using ask_compositor = bool (*)(std::optional<wayland::compositor_answer>*, std::string*) noexcept;
using make_compositor_reader = bool (*)(const compositor_reader_setup*, module_reader**,
                                        std::string*) noexcept;
using ask_session_bus = bool (*)(bus_facts*, std::string*) noexcept;
using make_reader = bool (*)(module_reader**, std::string*) noexcept;
using make_reader_at = bool (*)(const socket_place*, module_reader**, std::string*) noexcept;
using answers_at = bool (*)(const socket_place*, wayland::wayfire_answer*, std::string*) noexcept;
inline constexpr const char* ask_compositor_name = "mouse_coords_ask_compositor";
inline constexpr const char* make_compositor_reader_name = "mouse_coords_make_compositor_reader";
inline constexpr const char* ask_session_bus_name = "mouse_coords_ask_session_bus";
inline constexpr const char* make_kwin_reader_name = "mouse_coords_make_kwin_reader";
inline constexpr const char* make_mutter_reader_name = "mouse_coords_make_mutter_reader";
inline constexpr const char* make_hyprland_reader_name = "mouse_coords_make_hyprland_reader";
inline constexpr const char* make_wayfire_reader_name = "mouse_coords_make_wayfire_reader";
inline constexpr const char* wayfire_answers_name = "mouse_coords_wayfire_answers";

} // namespace session::entry
