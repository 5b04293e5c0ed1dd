// The mutter reader, the one that needs PipeWire, as a module of its own: everything in it is
// hidden but its entry point.
#include "modules/core_application.hpp"
#include "wayland/mutter/mutter_pointer_reader.hpp"

extern "C" __attribute__((visibility("default"))) sampling::pointer_reader*
mouse_coords_make_mutter_reader() {
    const modules::core_application application;
    return new wayland::mutter_pointer_reader();
}
