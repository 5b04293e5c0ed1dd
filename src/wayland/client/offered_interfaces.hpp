#pragma once

#include <optional>
#include <string>
#include <vector>

namespace wayland {

// The names of the interfaces the compositor at $WAYLAND_DISPLAY offers, after one round trip;
// nothing where no compositor answers. Nothing is bound.
[[nodiscard]] std::optional<std::vector<std::string>> offered_interfaces();

} // namespace wayland
