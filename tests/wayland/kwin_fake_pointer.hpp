#pragma once

struct org_kde_kwin_fake_input;
struct wl_display;
struct wl_registry;

namespace test_support {

// Moves KWin's pointer the way a hand on the mouse would, and types as a hand on the keyboard
// where KWin can, through KWin's fake-input protocol (offered to every client when KWin runs
// with KWIN_WAYLAND_NO_PERMISSION_CHECKS=1).
class kwin_fake_pointer {
public:
    // Connects to $WAYLAND_DISPLAY; throws std::runtime_error when KWin offers no fake input.
    kwin_fake_pointer();
    ~kwin_fake_pointer();
    kwin_fake_pointer(const kwin_fake_pointer&) = delete;
    kwin_fake_pointer& operator=(const kwin_fake_pointer&) = delete;

    // Returns once KWin has received the move; KWin may still drop it (see the tests).
    void move_to(int x, int y);
    // Presses and releases the key of that evdev code (KEY_TAB, 15) on KWin's keyboard, for
    // the focused window; false where this KWin's fake input has no keys (before version 4).
    bool press_key(unsigned key);

    // The registry's callback.
    void offer(wl_registry* registry, unsigned name, const char* interface, unsigned version);

private:
    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    org_kde_kwin_fake_input* fake_input_ = nullptr;
    unsigned version_ = 0;
};

} // namespace test_support
