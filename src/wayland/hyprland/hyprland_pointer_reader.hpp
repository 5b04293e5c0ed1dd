#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "sampling/pointer_reader.hpp"
#include "wayland/layout_box.hpp"
#include "wayland/local_socket.hpp"

namespace wayland {

// Asks Hyprland's request socket for the cursor's position, one connection a reading, as
// Hyprland answers one request per connection. It has no event for pointer motion to keep
// the latest position from, and a local round trip costs tens of microseconds. A position is
// taken only where one of Hyprland's monitors holds it: the monitors are asked for at the first
// reading, and again when a position lies off those known.
class hyprland_pointer_reader final : public sampling::pointer_reader {
public:
    // runtime_dir: the user's runtime folder ($XDG_RUNTIME_DIR), where the socket must lie.
    hyprland_pointer_reader(std::string socket_path, std::string runtime_dir);

    // In Hyprland's global layout, logical pixels.
    sampling::position read_position() override;

private:
    [[nodiscard]] std::string ask(std::string_view request,
                                  std::chrono::steady_clock::time_point deadline);

    own_socket socket_;
    std::vector<layout_box> monitors_;
};

} // namespace wayland
