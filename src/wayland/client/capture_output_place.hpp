#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

#include "sampling/pointer_reader.hpp"

namespace wayland {

// One output of the compositor's layout and how the pixels of its capture source map onto the
// layout. A cursor capture session counts the hotspot in the source's buffer pixels after the
// output's transform: the output's current mode, turned as the user sees it, where the layout
// has the output's logical size.
struct capture_output_place {
    std::int32_t x = 0; // the output's top-left corner in the layout, logical pixels
    std::int32_t y = 0;
    std::int32_t width = 0; // its logical size
    std::int32_t height = 0;
    std::int32_t mode_width = 0; // its current mode, pixels, before the transform
    std::int32_t mode_height = 0;
    std::int32_t transform = 0; // wl_output.transform: 90° and 270° swap the axes

    [[nodiscard]] bool is_known() const {
        return width > 0 && height > 0 && mode_width > 0 && mode_height > 0;
    }

    [[nodiscard]] bool swaps_axes() const { return (transform & 1) != 0; }
    [[nodiscard]] std::int32_t buffer_width() const {
        return swaps_axes() ? mode_height : mode_width;
    }
    [[nodiscard]] std::int32_t buffer_height() const {
        return swaps_axes() ? mode_width : mode_height;
    }

    // The position in the layout of a hotspot at (bx, by) in the source's pixels; none where
    // the hotspot is off this output (a cursor image that overlaps an output's edge enters its
    // session, with the hotspot outside). A hotspot between two layout pixels is on the one to
    // its top-left, as X11 counts it. The compositor rounds a pointer between two pixels to
    // the nearer one, which may be one past the output's last: within slack pixels past an
    // edge, the hotspot is taken as on the edge.
    [[nodiscard]] std::optional<sampling::position> to_layout(std::int32_t bx, std::int32_t by,
                                                              std::int32_t slack = 0) const {
        if (!is_known() || bx < -slack || by < -slack || bx >= buffer_width() + slack ||
            by >= buffer_height() + slack) {
            return std::nullopt;
        }
        bx = std::clamp(bx, 0, buffer_width() - 1);
        by = std::clamp(by, 0, buffer_height() - 1);
        return sampling::position{x + scaled(bx, width, buffer_width()),
                                  y + scaled(by, height, buffer_height())};
    }

private:
    static std::int32_t scaled(std::int32_t pixels, std::int32_t logical, std::int32_t buffer) {
        return static_cast<std::int32_t>(std::int64_t{pixels} * logical / buffer);
    }
};

} // namespace wayland
