#pragma once

#include <cstdint>
#include <optional>

#include "sampling/pointer_reader.hpp"

namespace wayland {

// A scale as an exact fraction. Compositors keep theirs on a grid (sway and niri in 120ths, a
// wl_fixed in 256ths), and a pixel count taken back through a scale that is off by a little
// lands a pixel off far from the output's corner.
struct exact_scale {
    std::int64_t numerator = 1;
    std::int64_t denominator = 1;
};

// How a compositor counts a cursor session's hotspot on an output, the hotspot at logical
// (lx, ly) from the output's corner, with scale s.
enum class hotspot_convention {
    // wlroots and niri: round(lx·s), round(ly·s), in the output's pixels as the user sees them
    // (a turned output's axes are the turned ones; nothing is mirrored).
    displayed,
    // COSMIC: the same point in the buffer's own pixels, before the output's transform: the
    // transform turns and mirrors it within the output's logical size first, then it is scaled
    // and rounded. The first position of a new session is turned within the mode's size
    // divided by the scale instead.
    buffer,
    // Hyprland: lx and ly themselves, in whole logical pixels.
    logical,
};

// One output of the compositor's layout, and how a hotspot on it lands in the layout.
struct output_place {
    std::int32_t x = 0; // the output's top-left corner in the layout, logical pixels
    std::int32_t y = 0;
    std::int32_t width = 0; // its logical size, as the compositor tells it (xdg_output)
    std::int32_t height = 0;
    std::int32_t mode_width = 0; // its current mode, pixels, before the transform
    std::int32_t mode_height = 0;
    std::int32_t transform = 0; // wl_output.transform
    exact_scale scale;
    hotspot_convention convention = hotspot_convention::displayed;

    [[nodiscard]] bool is_known() const;

    // Where in the layout a hotspot at (hx, hy) on this output is; none where it is off this
    // output (a cursor image that overlaps an output's edge enters its session with the
    // hotspot outside). A point that the compositor's rounding left between two pixels is on
    // the whole pixel it may have been at, or else on the pixel that holds it. Within slack
    // pixels past an edge the hotspot is taken as on the edge: the compositor may round a
    // pointer on the last pixel one past it. is_first: the position that a new session was
    // given when it was made.
    [[nodiscard]] std::optional<sampling::position> to_layout(std::int32_t hx, std::int32_t hy,
                                                              std::int32_t slack = 0,
                                                              bool is_first = false) const;

    // Where in the layout a point is that the compositor gave on a surface covering this
    // output, in the surface's logical pixels (wl_fixed): a point between two pixels is on the
    // one that holds it, as X11 counts it. A point within a pixel past the output's edge is on
    // the edge (the surface's size and the output's are each rounded); none further off, where
    // no point of the surface's lies.
    [[nodiscard]] std::optional<sampling::position>
    surface_point_to_layout(std::int32_t fixed_x, std::int32_t fixed_y) const;
};

// The grid a compositor keeps its scales on: sway and niri round every scale to 120ths; labwc
// and river take a scale as a wl_fixed, in 256ths, from the program that sets it. The scales
// people choose, 1.25, 1.5, 1.75, 2, lie on both.
enum class scale_grid { in_120ths, in_256ths };

// The scale the compositor gave the output, exactly, from its logical size: the compositor
// divided the transformed mode by the scale and truncated (wlroots) or rounded (smithay) it.
// Where scales on both grids give that size, the compositor's own grid decides. (The
// compositors that state a scale do it through wlr-output-management, and a client bound to it
// while a headless output is turned off and on again brings labwc 0.20 down.)
[[nodiscard]] exact_scale exact_output_scale(const output_place& place, scale_grid grid);

} // namespace wayland
