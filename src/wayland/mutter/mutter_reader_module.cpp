// The mutter reader as a module that a program loads at run time: everything in it is hidden
// but its entry point.
#include "mutter_pointer_reader.hpp"
#include "mutter_reader_maker.hpp"

extern "C" __attribute__((visibility("default"))) sampling::pointer_reader*
mouse_coords_make_mutter_reader() {
    return new wayland::mutter_pointer_reader();
}
