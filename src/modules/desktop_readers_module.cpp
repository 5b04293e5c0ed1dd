// The readers that talk to the desktop through Qt (KWin's script over the session bus,
// Hyprland's and Wayfire's sockets with their JSON) and the session bus's word on which desktop
// runs, as a module: everything in it is hidden but its entry points.
#include <string>

#include "modules/core_application.hpp"
#include "session/desktop_readers.hpp"
#include "session/session_bus.hpp"
#include "wayland/hyprland/hyprland_pointer_reader.hpp"
#include "wayland/kwin/kwin_pointer_reader.hpp"
#include "wayland/wayfire/wayfire_pointer_reader.hpp"

#define MODULE_ENTRY extern "C" __attribute__((visibility("default")))

MODULE_ENTRY void mouse_coords_ask_session_bus(session::bus_facts* facts) {
    const modules::core_application application;
    *facts = session::ask_session_bus_now();
}

MODULE_ENTRY sampling::pointer_reader* mouse_coords_make_kwin_reader() {
    const modules::core_application application;
    return new wayland::kwin_pointer_reader();
}

MODULE_ENTRY sampling::pointer_reader*
mouse_coords_make_hyprland_reader(const session::socket_place* socket) {
    const modules::core_application application;
    return new wayland::hyprland_pointer_reader(socket->path, socket->runtime_dir);
}

MODULE_ENTRY sampling::pointer_reader*
mouse_coords_make_wayfire_reader(const session::socket_place* socket) {
    return new wayland::wayfire_pointer_reader(socket->path, socket->runtime_dir);
}

MODULE_ENTRY wayland::wayfire_answer
mouse_coords_wayfire_answers(const session::socket_place* socket) {
    return wayland::wayfire_answers(socket->path, socket->runtime_dir);
}
