/*
 * Every reading ends in std::runtime_error, so callers get no position.
 */
#include "mutter_pointer_reader.hpp"

#include <stdexcept>

namespace wayland {

sampling::position mutter_pointer_reader::read_position() {
    throw std::runtime_error("not yet");
}

} // namespace wayland
