#include "desktop_readers.hpp"

#include "session/session_bus.hpp"
#include "wayland/hyprland/hyprland_pointer_reader.hpp"
#include "wayland/kwin/kwin_pointer_reader.hpp"
#include "wayland/mutter/mutter_pointer_reader.hpp"
#include "wayland/wayfire/wayfire_pointer_reader.hpp"

namespace session {

bus_facts ask_session_bus() {
    return ask_session_bus_now();
}

std::unique_ptr<sampling::pointer_reader> make_kwin_reader() {
    return std::make_unique<wayland::kwin_pointer_reader>();
}

std::unique_ptr<sampling::pointer_reader> make_mutter_reader() {
    return std::make_unique<wayland::mutter_pointer_reader>();
}

std::unique_ptr<sampling::pointer_reader> make_hyprland_reader(const std::string& socket_path) {
    return std::make_unique<wayland::hyprland_pointer_reader>(socket_path);
}

std::unique_ptr<sampling::pointer_reader> make_wayfire_reader(const std::string& socket_path) {
    return std::make_unique<wayland::wayfire_pointer_reader>(socket_path);
}

bool wayfire_answers(const std::string& socket_path) {
    return wayland::wayfire_answers(socket_path);
}

} // namespace session
