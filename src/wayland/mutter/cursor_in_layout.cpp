#include "cursor_in_layout.hpp"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include <spa/buffer/meta.h>

#include "wayland/layout_box.hpp"

namespace wayland {

std::optional<sampling::position> pointer_in_layout(const spa_meta_cursor* cursor,
                                                    const monitor_place& place,
                                                    const std::vector<monitor_place>& layout) {
    // An invalid cursor: the pointer isn't on this monitor, or the buffer says nothing new.
    if (cursor == nullptr || !spa_meta_cursor_is_valid(cursor)) {
        return std::nullopt;
    }
    // The position is the pointer's own; the hotspot only says where the sprite's image lies
    // around it, which matters to whoever draws the sprite.
    const sampling::position at = place.to_layout(cursor->position.x, cursor->position.y);
    if (place.holds(at)) {
        return at;
    }
    if (std::any_of(layout.begin(), layout.end(),
                    [at](const monitor_place& other) { return other.holds(at); })) {
        return std::nullopt;
    }
    // mutter rounds a pointer on the monitor's last pixel, short of its edge, to the stream
    // pixel past it: that pixel is the edge's.
    const std::int64_t dx = std::int64_t{at.x} - place.x;
    const std::int64_t dy = std::int64_t{at.y} - place.y;
    if (dx >= 0 && dy >= 0 && dx <= place.width && dy <= place.height) {
        return sampling::position{
            place.x + static_cast<std::int32_t>(std::min<std::int64_t>(dx, place.width - 1)),
            place.y + static_cast<std::int32_t>(std::min<std::int64_t>(dy, place.height - 1))};
    }
    throw std::runtime_error("GNOME が知らせたマウスポインターの" + off_every_output(at));
}

} // namespace wayland
