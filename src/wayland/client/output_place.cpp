#include "output_place.hpp"

#include <algorithm>
#include <numeric>
#include <vector>

namespace wayland {
namespace {

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The logical pixel along one axis whose coordinate X the compositor scaled by s and rounded
// to b. X lay in [(2b − 1)/2s, (2b + 1)/2s), which is narrower than a pixel where s > 1: a
// pointer moved by whole logical pixels sits on the one whole number in it, and a span with no
// whole number in it lies within one pixel. All in integers: with s = n/d, the span's ends
// are multiples of 1/2n.
std::int64_t forward_pixel(std::int64_t b, exact_scale s) {
    const std::int64_t unit = 2 * s.numerator;
    const std::int64_t low = (2 * b - 1) * s.denominator;
    const std::int64_t high = (2 * b + 1) * s.denominator;
    const std::int64_t whole = -floor_div(-low, unit); // the first whole number at or past low
    return whole * unit < high ? whole : floor_div(low, unit);
}

// The same where the axis runs the other way: the coordinate is L − X, with L given in
// multiples of 1/n (length_n = L·n), so the span is (L − high, L − low].
std::int64_t mirrored_pixel(std::int64_t b, exact_scale s, std::int64_t length_n) {
    const std::int64_t unit = 2 * s.numerator;
    const std::int64_t low = 2 * length_n - (2 * b + 1) * s.denominator;
    const std::int64_t high = 2 * length_n - (2 * b - 1) * s.denominator;
    const std::int64_t whole = floor_div(low, unit) + 1; // the first whole number past low
    return whole * unit <= high ? whole : floor_div(low, unit);
}

struct axes {
    std::int64_t x = 0;
    std::int64_t y = 0;
};

// COSMIC turns the point within an area, then scales it: undone here, with the area's sides
// in multiples of 1/n.
axes from_buffer(std::int64_t hx, std::int64_t hy, std::int32_t transform, exact_scale s,
                 std::int64_t area_w, std::int64_t area_h) {
    const auto f = [s](std::int64_t b) {
        return forward_pixel(b, s);
    };
    const auto m = [s](std::int64_t b, std::int64_t length) {
        return mirrored_pixel(b, s, length);
    };
    switch (transform) {
    case 1: // 90: the buffer's x runs up the output, its y along it
        return {f(hy), m(hx, area_h)};
    case 2: // 180
        return {m(hx, area_w), m(hy, area_h)};
    case 3: // 270
        return {m(hy, area_w), f(hx)};
    case 4: // flipped
        return {m(hx, area_w), f(hy)};
    case 5: // flipped and turned 90°
        return {f(hy), f(hx)};
    case 6: // flipped and turned 180°
        return {f(hx), m(hy, area_h)};
    case 7: // flipped and turned 270°
        return {m(hy, area_w), m(hx, area_h)};
    default:
        return {f(hx), f(hy)};
    }
}

} // namespace

bool output_place::is_known() const {
    const bool has_size = width > 0 && height > 0;
    if (convention == hotspot_convention::logical) {
        return has_size;
    }
    return has_size && mode_width > 0 && mode_height > 0 && scale.numerator > 0 &&
           scale.denominator > 0;
}

std::optional<sampling::position> output_place::to_layout(std::int32_t hx, std::int32_t hy,
                                                          std::int32_t slack,
                                                          bool is_first) const {
    if (!is_known()) {
        return std::nullopt;
    }
    axes logical;
    switch (convention) {
    case hotspot_convention::logical:
        logical = {hx, hy};
        break;
    case hotspot_convention::displayed:
        logical = {forward_pixel(hx, scale), forward_pixel(hy, scale)};
        break;
    case hotspot_convention::buffer:
        // A new session's first position is turned within the mode's own sides divided by the
        // scale, later ones within the logical size as the user sees it.
        logical =
            is_first ? from_buffer(hx, hy, transform, scale,
                                   std::int64_t{mode_width} * scale.denominator,
                                   std::int64_t{mode_height} * scale.denominator)
                     : from_buffer(hx, hy, transform, scale, std::int64_t{width} * scale.numerator,
                                   std::int64_t{height} * scale.numerator);
        break;
    }
    if (logical.x < -slack || logical.y < -slack || logical.x >= width + slack ||
        logical.y >= height + slack) {
        return std::nullopt;
    }
    return sampling::position{
        x + static_cast<std::int32_t>(std::clamp<std::int64_t>(logical.x, 0, width - 1)),
        y + static_cast<std::int32_t>(std::clamp<std::int64_t>(logical.y, 0, height - 1))};
}

std::optional<sampling::position>
output_place::surface_point_to_layout(std::int32_t fixed_x, std::int32_t fixed_y) const {
    const std::int64_t px = floor_div(fixed_x, 256);
    const std::int64_t py = floor_div(fixed_y, 256);
    if (width <= 0 || height <= 0 || px < -1 || py < -1 || px > width || py > height) {
        return std::nullopt;
    }
    return sampling::position{
        x + static_cast<std::int32_t>(std::clamp<std::int64_t>(px, 0, width - 1)),
        y + static_cast<std::int32_t>(std::clamp<std::int64_t>(py, 0, height - 1))};
}

exact_scale exact_output_scale(const output_place& place, scale_grid grid) {
    const bool swaps = (place.transform & 1) != 0;
    const std::int64_t across = swaps ? place.mode_height : place.mode_width;
    const std::int64_t down = swaps ? place.mode_width : place.mode_height;
    if (across <= 0 || down <= 0 || place.width <= 0 || place.height <= 0) {
        return {};
    }
    const auto gives_logical_size = [&](exact_scale s) {
        const auto side_matches = [s](std::int64_t pixels, std::int64_t logical) {
            const std::int64_t scaled = pixels * s.denominator;
            return scaled / s.numerator == logical ||
                   (2 * scaled + s.numerator) / (2 * s.numerator) == logical;
        };
        return s.numerator > 0 && side_matches(across, place.width) &&
               side_matches(down, place.height);
    };
    // The steps of each grid nearest the sides' ratio: the span of scales that give the
    // logical size is narrower than a step on all but the smallest outputs.
    std::vector<exact_scale> candidates;
    const auto add_grid = [&](std::int64_t steps) {
        const std::int64_t width = place.width;
        const std::int64_t nearest = (2 * steps * across + width) / (2 * width);
        for (const std::int64_t offset : {0, -1, 1, -2, 2}) {
            candidates.push_back({nearest + offset, steps});
        }
    };
    if (grid == scale_grid::in_256ths) {
        add_grid(256);
        add_grid(120);
    } else {
        add_grid(120);
        add_grid(256);
    }
    const auto found = std::find_if(candidates.begin(), candidates.end(), gives_logical_size);
    const exact_scale chosen =
        found != candidates.end() ? *found : exact_scale{across, place.width};
    const std::int64_t common = std::gcd(chosen.numerator, chosen.denominator);
    return {chosen.numerator / common, chosen.denominator / common};
}

} // namespace wayland
