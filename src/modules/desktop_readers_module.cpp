// The readers that talk to the desktop through Qt (KWin's script over the session bus,
// Hyprland's and Wayfire's sockets with their JSON) and the session bus's word on which desktop
// runs, as a module. Its own code is hidden but its entry points; what the static libraries in
// it define is exported too, and reaches no other module's (the program loads each with
// RTLD_LOCAL).
#include <string>

#include "modules/core_application.hpp"
#include "modules/module_boundary.hpp"
#include "session/session_bus.hpp"
#include "wayland/hyprland/hyprland_pointer_reader.hpp"
#include "wayland/kwin/kwin_pointer_reader.hpp"
#include "wayland/wayfire/wayfire_pointer_reader.hpp"

#define MODULE_ENTRY extern "C" __attribute__((visibility("default")))

using session::entry::module_reader;

MODULE_ENTRY bool mouse_coords_ask_session_bus(session::bus_facts* facts,
                                               std::string* why) noexcept {
    return modules::guarded(why, [&] {
        const modules::core_application application;
        *facts = session::ask_session_bus_now();
    });
}

MODULE_ENTRY bool mouse_coords_make_kwin_reader(module_reader** made, std::string* why) noexcept {
    return modules::hand_over(made, why, [] {
        const modules::core_application application;
        return std::make_unique<wayland::kwin_pointer_reader>();
    });
}

MODULE_ENTRY bool mouse_coords_make_hyprland_reader(const session::socket_place* socket,
                                                    module_reader** made,
                                                    std::string* why) noexcept {
    return modules::hand_over(made, why, [&] {
        const modules::core_application application;
        return std::make_unique<wayland::hyprland_pointer_reader>(socket->path,
                                                                  socket->runtime_dir);
    });
}

MODULE_ENTRY bool mouse_coords_make_wayfire_reader(const session::socket_place* socket,
                                                   module_reader** made,
                                                   std::string* why) noexcept {
    return modules::hand_over(made, why, [&] {
        return std::make_unique<wayland::wayfire_pointer_reader>(socket->path,
                                                                 socket->runtime_dir);
    });
}

MODULE_ENTRY bool mouse_coords_wayfire_answers(const session::socket_place* socket,
                                               wayland::wayfire_answer* answer,
                                               std::string* why) noexcept {
    return modules::guarded(
        why, [&] { *answer = wayland::wayfire_answers(socket->path, socket->runtime_dir); });
}
