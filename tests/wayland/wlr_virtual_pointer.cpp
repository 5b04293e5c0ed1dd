#include "wlr_virtual_pointer.hpp"

#include <cstdint>
#include <cstring>

#include <wayland-client.h>

#include "test_roundtrip.hpp"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace test_support {
namespace {

void handle_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                   std::uint32_t) {
    if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0) {
        *static_cast<zwlr_virtual_pointer_manager_v1**>(data) =
            static_cast<zwlr_virtual_pointer_manager_v1*>(
                wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
    }
}

void handle_global_remove(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener registry_listener = {handle_global, handle_global_remove};

} // namespace

wlr_virtual_pointer::wlr_virtual_pointer()
    : display_(wl_display_connect(nullptr)) {
    if (display_ == nullptr) {
        return;
    }
    wl_registry* registry = wl_display_get_registry(display_);
    wl_registry_add_listener(registry, &registry_listener, &manager_);
    roundtrip(display_, "the virtual pointer's globals");
    wl_registry_destroy(registry);
    if (manager_ != nullptr) {
        // The compositor's default seat.
        pointer_ = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(manager_, nullptr);
        roundtrip(display_, "the virtual pointer's making");
    }
}

wlr_virtual_pointer::~wlr_virtual_pointer() {
    if (pointer_ != nullptr) {
        zwlr_virtual_pointer_v1_destroy(pointer_);
    }
    if (manager_ != nullptr) {
        zwlr_virtual_pointer_manager_v1_destroy(manager_);
    }
    if (display_ != nullptr) {
        roundtrip(display_);
        wl_display_disconnect(display_);
    }
}

bool wlr_virtual_pointer::move_to(QPoint place, QRect layout) {
    if (pointer_ == nullptr || !layout.contains(place)) {
        return false;
    }
    // To the layout's corner, which an absolute motion reaches exactly, and from there by a
    // whole number of pixels: an absolute motion to anywhere else lands a fraction off, which
    // the compositor's rounding of a scaled position turns into a neighbouring pixel.
    const auto extent = [](int size) {
        return static_cast<std::uint32_t>(size);
    };
    zwlr_virtual_pointer_v1_motion_absolute(pointer_, 0, 0, 0, extent(layout.width()),
                                            extent(layout.height()));
    zwlr_virtual_pointer_v1_frame(pointer_);
    zwlr_virtual_pointer_v1_motion(pointer_, 0, wl_fixed_from_int(place.x() - layout.x()),
                                   wl_fixed_from_int(place.y() - layout.y()));
    zwlr_virtual_pointer_v1_frame(pointer_);
    return roundtrip(display_, "a motion of the virtual pointer");
}

namespace {
constexpr std::uint32_t left_button = 0x110;  // BTN_LEFT
constexpr std::uint32_t right_button = 0x111; // BTN_RIGHT
} // namespace

bool wlr_virtual_pointer::click() {
    return press(left_button, true) && press(left_button, false);
}

bool wlr_virtual_pointer::right_click() {
    return press(right_button, true) && press(right_button, false);
}

bool wlr_virtual_pointer::hold_button(bool is_pressed) {
    return press(left_button, is_pressed);
}

bool wlr_virtual_pointer::press(std::uint32_t button, bool is_pressed) {
    if (pointer_ == nullptr) {
        return false;
    }
    zwlr_virtual_pointer_v1_button(pointer_, 0, button,
                                   is_pressed ? WL_POINTER_BUTTON_STATE_PRESSED
                                              : WL_POINTER_BUTTON_STATE_RELEASED);
    zwlr_virtual_pointer_v1_frame(pointer_);
    return roundtrip(display_, "a button of the virtual pointer");
}

bool wlr_virtual_pointer::scroll() {
    if (pointer_ == nullptr) {
        return false;
    }
    zwlr_virtual_pointer_v1_axis_source(pointer_, WL_POINTER_AXIS_SOURCE_WHEEL);
    zwlr_virtual_pointer_v1_axis_discrete(pointer_, 0, WL_POINTER_AXIS_VERTICAL_SCROLL,
                                          wl_fixed_from_int(15), 1);
    zwlr_virtual_pointer_v1_frame(pointer_);
    return roundtrip(display_, "a notch of the virtual pointer's wheel");
}

bool wlr_virtual_pointer::move_by(QPointF delta) {
    if (pointer_ == nullptr) {
        return false;
    }
    zwlr_virtual_pointer_v1_motion(pointer_, 0, wl_fixed_from_double(delta.x()),
                                   wl_fixed_from_double(delta.y()));
    zwlr_virtual_pointer_v1_frame(pointer_);
    return roundtrip(display_, "a motion of the virtual pointer");
}

} // namespace test_support
