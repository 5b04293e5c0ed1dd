#pragma once

#include <cstdint>

struct wl_display;
struct wl_seat;
struct zwp_virtual_keyboard_manager_v1;
struct zwp_virtual_keyboard_v1;

namespace test_support {

// A keyboard of the test's own in a wlroots compositor, through zwp_virtual_keyboard_v1 on a
// connection of its own. It is a plain US keyboard, as the compositor makes one of a physical
// keyboard: the same keymap, the evdev key codes and the monotonic clock's milliseconds. A
// tool like wtype instead makes a keymap of the keys it types, so that the input methods
// behind the client get other key codes than a keyboard's (the digit 1 as Escape's).
class wlr_virtual_keyboard {
public:
    // Connects to $WAYLAND_DISPLAY; is_ready() tells whether the compositor lets it.
    wlr_virtual_keyboard();
    ~wlr_virtual_keyboard();
    wlr_virtual_keyboard(const wlr_virtual_keyboard&) = delete;
    wlr_virtual_keyboard& operator=(const wlr_virtual_keyboard&) = delete;

    [[nodiscard]] bool is_ready() const { return keyboard_ != nullptr; }

    // Presses (true) or releases (false) the key of an evdev code (KEY_ENTER, say); true once
    // the compositor has taken it.
    bool hold_key(std::uint32_t code, bool is_pressed);

private:
    bool send_keymap();

    wl_display* display_ = nullptr;
    wl_seat* seat_ = nullptr;
    zwp_virtual_keyboard_manager_v1* manager_ = nullptr;
    zwp_virtual_keyboard_v1* keyboard_ = nullptr;
};

} // namespace test_support
