#pragma once

#include <cstdint>

#include <QPoint>
#include <QPointF>
#include <QRect>

struct wl_display;
struct zwlr_virtual_pointer_manager_v1;
struct zwlr_virtual_pointer_v1;

namespace test_support {

// A mouse of the test's own in a wlroots compositor (sway, labwc, Wayfire), through
// zwlr_virtual_pointer_v1 on a connection of its own: the seat gains a pointer when it is made
// and loses it when it goes.
class wlr_virtual_pointer {
public:
    // Connects to $WAYLAND_DISPLAY; is_ready() tells whether the compositor lets it.
    wlr_virtual_pointer();
    ~wlr_virtual_pointer();
    wlr_virtual_pointer(const wlr_virtual_pointer&) = delete;
    wlr_virtual_pointer& operator=(const wlr_virtual_pointer&) = delete;

    [[nodiscard]] bool is_ready() const { return pointer_ != nullptr; }

    // Puts the hotspot on the layout pixel at place, layout being the box of all the
    // compositor's outputs, in logical pixels; true once the compositor has taken it.
    bool move_to(QPoint place, QRect layout);
    // A press and a release of the left button, where the pointer is; true once taken.
    bool click();
    // The same with the right button, which opens a context menu.
    bool right_click();
    // One notch of the wheel down.
    bool scroll();
    // Presses the left button (true) or releases it (false).
    bool hold_button(bool is_pressed);

    // Moves the hotspot by delta, in logical pixels, which may be a fraction of one; true once
    // the compositor has taken it.
    bool move_by(QPointF delta);

private:
    bool press(std::uint32_t button, bool is_pressed);

    wl_display* display_ = nullptr;
    zwlr_virtual_pointer_manager_v1* manager_ = nullptr;
    zwlr_virtual_pointer_v1* pointer_ = nullptr;
};

} // namespace test_support
