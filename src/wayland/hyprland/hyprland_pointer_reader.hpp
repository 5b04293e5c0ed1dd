#pragma once

#include <string>

#include "sampling/pointer_reader.hpp"

namespace wayland {

// Asks Hyprland's request socket for the cursor's position, one connection a reading, as
// Hyprland answers one request per connection. It has no event for pointer motion to keep
// the latest position from, and a local round trip costs tens of microseconds.
class hyprland_pointer_reader final : public sampling::pointer_reader {
public:
    explicit hyprland_pointer_reader(std::string socket_path);

    // In Hyprland's global layout, logical pixels.
    sampling::position read_position() override;

private:
    std::string socket_path_;
};

} // namespace wayland
