// The question a Wayland session's start-up asks its compositor, and the reader of the
// compositors' own protocols (cursor capture sessions, the overlay), as a module with
// libwayland-client: everything in it is hidden but its entry points.
#include "session/desktop_readers.hpp"
#include "wayland/client/compositor_pointer_reader.hpp"

#define MODULE_ENTRY extern "C" __attribute__((visibility("default")))

MODULE_ENTRY void mouse_coords_ask_compositor(std::optional<wayland::compositor_answer>* answer) {
    *answer = wayland::ask_compositor();
}

MODULE_ENTRY sampling::pointer_reader*
mouse_coords_make_compositor_reader(const session::compositor_reader_setup* setup) {
    return new wayland::compositor_pointer_reader(setup->hints, setup->silent_advice);
}
