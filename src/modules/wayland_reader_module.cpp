// The question a Wayland session's start-up asks its compositor, and the reader of the
// compositors' own protocols (cursor capture sessions, the overlay), as a module with
// libwayland-client. It exports its entry points alone: its own code is hidden, and so is
// everything of the static libraries in it, the C++ runtime among them.
#include "modules/module_boundary.hpp"
#include "wayland/client/compositor_pointer_reader.hpp"

#define MODULE_ENTRY extern "C" __attribute__((visibility("default")))

MODULE_ENTRY bool mouse_coords_ask_compositor(std::optional<wayland::compositor_answer>* answer,
                                              std::string* why) noexcept {
    return modules::guarded(why, [&] { *answer = wayland::ask_compositor(); });
}

MODULE_ENTRY bool
mouse_coords_make_compositor_reader(const session::compositor_reader_setup* setup,
                                    session::entry::module_reader** made,
                                    std::string* why) noexcept {
    return modules::hand_over(made, why, [&] {
        return std::make_unique<wayland::compositor_pointer_reader>(setup->hints,
                                                                    setup->silent_advice);
    });
}
