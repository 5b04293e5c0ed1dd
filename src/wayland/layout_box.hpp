#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sampling/pointer_reader.hpp"

namespace wayland {

// An output's place in the compositor's layout, in the units positions come in.
struct layout_box {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;

    [[nodiscard]] bool holds(sampling::position at) const {
        return at.x >= x && at.y >= y && at.x - x < width && at.y - y < height;
    }
};

// A compositor keeps the pointer on its outputs: a position no output holds is no position of
// the pointer's.
[[nodiscard]] inline bool layout_holds(const std::vector<layout_box>& layout,
                                       sampling::position at) {
    return std::any_of(layout.begin(), layout.end(),
                       [at](const layout_box& box) { return box.holds(at); });
}

// Whether the layout holds at, the known one or else the one ask gives now (outputs come and
// go): the layout is asked for only where it may have changed since it was last known.
template <typename Ask>
[[nodiscard]] bool layout_holds_asking(std::vector<layout_box>& known, sampling::position at,
                                       Ask&& ask) {
    if (layout_holds(known, at)) {
        return true;
    }
    known = std::forward<Ask>(ask)();
    return layout_holds(known, at);
}

// "位置 (x, y) はどの画面の上にもありません", for the description of a failed reading.
[[nodiscard]] inline std::string off_every_output(sampling::position at) {
    return "位置 (" + std::to_string(at.x) + ", " + std::to_string(at.y) +
           ") は、どの画面の上にもありません";
}

} // namespace wayland
