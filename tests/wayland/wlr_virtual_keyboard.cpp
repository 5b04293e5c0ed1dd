#include "wlr_virtual_keyboard.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string_view>

#include <wayland-client.h>

#include "test_roundtrip.hpp"
#include "virtual-keyboard-unstable-v1-client-protocol.h"

namespace test_support {
namespace {

// What sway and the other wlroots compositors make of a physical keyboard with no settings:
// xkbcommon's defaults (rules evdev, model pc105, layout us). The compositor compiles it
// and gives its clients the whole keymap.
constexpr std::string_view us_keymap = R"keymap(xkb_keymap {
    xkb_keycodes { include "evdev+aliases(qwerty)" };
    xkb_types { include "complete" };
    xkb_compat { include "complete" };
    xkb_symbols { include "pc+us+inet(evdev)" };
};
)keymap";

constexpr std::uint32_t keymap_format_xkb_v1 = 1; // WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1

struct globals {
    wl_seat* seat = nullptr;
    zwp_virtual_keyboard_manager_v1* manager = nullptr;
};

void handle_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                   std::uint32_t) {
    auto* found = static_cast<globals*>(data);
    if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
        found->manager = static_cast<zwp_virtual_keyboard_manager_v1*>(
            wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
    } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && found->seat == nullptr) {
        // The compositor's first seat, sway's only one.
        found->seat =
            static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    }
}

void handle_global_remove(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener registry_listener = {handle_global, handle_global_remove};

std::uint32_t now_ms() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

} // namespace

wlr_virtual_keyboard::wlr_virtual_keyboard()
    : display_(wl_display_connect(nullptr)) {
    if (display_ == nullptr) {
        return;
    }
    globals found;
    wl_registry* registry = wl_display_get_registry(display_);
    wl_registry_add_listener(registry, &registry_listener, &found);
    roundtrip(display_, "the virtual keyboard's globals");
    wl_registry_destroy(registry);
    seat_ = found.seat;
    manager_ = found.manager;
    if (seat_ == nullptr || manager_ == nullptr) {
        return;
    }
    keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager_, seat_);
    if (!send_keymap()) {
        zwp_virtual_keyboard_v1_destroy(keyboard_);
        keyboard_ = nullptr;
    }
}

wlr_virtual_keyboard::~wlr_virtual_keyboard() {
    if (keyboard_ != nullptr) {
        zwp_virtual_keyboard_v1_destroy(keyboard_);
    }
    if (manager_ != nullptr) {
        zwp_virtual_keyboard_manager_v1_destroy(manager_);
    }
    if (seat_ != nullptr) {
        wl_seat_destroy(seat_);
    }
    if (display_ != nullptr) {
        roundtrip(display_);
        wl_display_disconnect(display_);
    }
}

// The compositor maps the file and reads the keymap as a C string: its end is a zero byte.
bool wlr_virtual_keyboard::send_keymap() {
    const int file = memfd_create("mouse-coords-keymap", MFD_CLOEXEC);
    if (file < 0) {
        return false;
    }
    const std::size_t size = us_keymap.size() + 1;
    const bool is_written =
        ftruncate(file, static_cast<off_t>(size)) == 0 &&
        write(file, us_keymap.data(), us_keymap.size()) == static_cast<ssize_t>(us_keymap.size());
    if (is_written) {
        zwp_virtual_keyboard_v1_keymap(keyboard_, keymap_format_xkb_v1, file,
                                       static_cast<std::uint32_t>(size));
    }
    close(file);
    return is_written && roundtrip(display_, "the virtual keyboard's keymap");
}

bool wlr_virtual_keyboard::hold_key(std::uint32_t code, bool is_pressed) {
    if (keyboard_ == nullptr) {
        return false;
    }
    zwp_virtual_keyboard_v1_key(keyboard_, now_ms(), code,
                                is_pressed ? WL_KEYBOARD_KEY_STATE_PRESSED
                                           : WL_KEYBOARD_KEY_STATE_RELEASED);
    return roundtrip(display_, "a key of the virtual keyboard");
}

} // namespace test_support
