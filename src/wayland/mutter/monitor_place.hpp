#pragma once

#include <cmath>
#include <cstdint>
#include <string>

#include "sampling/pointer_reader.hpp"
#include "wayland/layout_box.hpp"

namespace wayland {

// One monitor of mutter's layout and how its screen-cast stream's pixels map onto the layout.
struct monitor_place {
    std::string connector; // "DP-1", "Meta-0": what RecordMonitor takes
    std::int32_t x = 0;    // the logical monitor's top-left corner in the layout
    std::int32_t y = 0;
    double stream_scale = 1; // stream pixels per layout pixel
    std::int32_t width = 0;  // the logical monitor's size in the layout
    std::int32_t height = 0;

    [[nodiscard]] bool holds(sampling::position at) const {
        return layout_box{x, y, width, height}.holds(at);
    }

    // A position in the monitor's stream, relative to the monitor, in the layout. A pointer
    // between two layout pixels is on the one to its top-left, as X11 counts it.
    [[nodiscard]] sampling::position to_layout(std::int32_t stream_x,
                                               std::int32_t stream_y) const {
        return {x + static_cast<std::int32_t>(std::floor(stream_x / stream_scale)),
                y + static_cast<std::int32_t>(std::floor(stream_y / stream_scale))};
    }
};

} // namespace wayland
