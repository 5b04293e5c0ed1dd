// The mutter reader, the one that needs PipeWire, as a module of its own. Its own code is
// hidden but its entry point; what the static libraries in it define is exported too, and
// reaches no other module's (the program loads each with RTLD_LOCAL).
#include "modules/core_application.hpp"
#include "modules/module_boundary.hpp"
#include "wayland/mutter/mutter_pointer_reader.hpp"

extern "C" __attribute__((visibility("default"))) bool
mouse_coords_make_mutter_reader(session::entry::module_reader** made, std::string* why) noexcept {
    return modules::hand_over(made, why, [] {
        const modules::core_application application;
        return std::make_unique<wayland::mutter_pointer_reader>();
    });
}
