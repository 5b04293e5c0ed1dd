/*
 * Constructs the reader in the program itself, with no dlopen or failing_reader fallback.
 */
#include "mutter_reader_maker.hpp"

#include "mutter_pointer_reader.hpp"

namespace wayland {

std::unique_ptr<sampling::pointer_reader> make_mutter_reader() {
    return std::make_unique<mutter_pointer_reader>();
}

} // namespace wayland
