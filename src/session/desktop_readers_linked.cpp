#include "desktop_readers.hpp"

#include "session/session_bus.hpp"
#include "wayland/client/compositor_pointer_reader.hpp"
#include "wayland/hyprland/hyprland_pointer_reader.hpp"
#include "wayland/kwin/kwin_pointer_reader.hpp"
#include "wayland/mutter/mutter_pointer_reader.hpp"
#include "wayland/wayfire/wayfire_pointer_reader.hpp"

namespace session {

std::optional<wayland::compositor_answer> ask_compositor() {
    return wayland::ask_compositor();
}

std::unique_ptr<sampling::pointer_reader>
make_compositor_reader(const compositor_reader_setup& setup) {
    return std::make_unique<wayland::compositor_pointer_reader>(setup.hints, setup.silent_advice);
}

bus_facts ask_session_bus() {
    return ask_session_bus_now();
}

std::unique_ptr<sampling::pointer_reader> make_kwin_reader() {
    return std::make_unique<wayland::kwin_pointer_reader>();
}

std::unique_ptr<sampling::pointer_reader> make_mutter_reader() {
    return std::make_unique<wayland::mutter_pointer_reader>();
}

std::unique_ptr<sampling::pointer_reader> make_hyprland_reader(const socket_place& socket) {
    return std::make_unique<wayland::hyprland_pointer_reader>(socket.path, socket.runtime_dir);
}

std::unique_ptr<sampling::pointer_reader> make_wayfire_reader(const socket_place& socket) {
    return std::make_unique<wayland::wayfire_pointer_reader>(socket.path, socket.runtime_dir);
}

wayland::wayfire_answer wayfire_answers(const socket_place& socket) {
    // The wayland:: is needed: the bare name would find this function, which takes a socket_place
    // rather than two strings.
    return wayland::wayfire_answers(socket.path, socket.runtime_dir);
}

} // namespace session
