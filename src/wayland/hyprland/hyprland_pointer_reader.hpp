#pragma once

#include <string>

#include "sampling/pointer_reader.hpp"

namespace wayland {

// Where Hyprland's request socket is: under $XDG_RUNTIME_DIR/hypr/ since Hyprland 0.40,
// under /tmp/hypr/ before. Empty for a signature that isn't a plain name.
[[nodiscard]] std::string hyprland_socket_path(const std::string& signature,
                                               const std::string& runtime_dir);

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
