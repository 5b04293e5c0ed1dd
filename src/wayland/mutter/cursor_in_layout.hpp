#pragma once

#include <optional>
#include <vector>

#include "sampling/pointer_reader.hpp"
#include "wayland/mutter/monitor_place.hpp"

struct spa_meta_cursor;

namespace wayland {

// Where a stream buffer's cursor metadata (null when the buffer has none) puts the pointer in the
// layout, whose monitors are layout, place the stream's among them; empty when the pointer isn't
// on the stream's monitor. mutter tells a stream where the pointer is while the cursor's image
// overlaps its monitor: a position off the monitor is the pointer's on another monitor, whose
// own stream tells it too. A position that no monitor holds, but for a pixel past the stream's
// own monitor's right or bottom edge, is no position of the pointer's: it throws
// std::runtime_error with a Japanese description.
[[nodiscard]] std::optional<sampling::position>
pointer_in_layout(const spa_meta_cursor* cursor, const monitor_place& place,
                  const std::vector<monitor_place>& layout);

} // namespace wayland
