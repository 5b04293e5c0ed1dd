/*
 * A stateless sampling::pointer_reader, closed to further derivation, that overrides only the
 * reading.
 */
#pragma once

#include "sampling/pointer_reader.hpp"

namespace wayland {

class mutter_pointer_reader final : public sampling::pointer_reader {
public:
    sampling::position read_position() override;
};

} // namespace wayland
