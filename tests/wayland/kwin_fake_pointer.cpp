#include "kwin_fake_pointer.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include <wayland-client.h>

#include "fake-input-client-protocol.h"
#include "test_roundtrip.hpp"

namespace test_support {
namespace {

// pointer_motion_absolute came with version 3, keyboard_key with 4.
constexpr unsigned absolute_motion_version = 3;
constexpr unsigned keyboard_version = 4;

void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
               std::uint32_t version) {
    static_cast<kwin_fake_pointer*>(data)->offer(registry, name, interface, version);
}

void on_global_remove(void* /*data*/, wl_registry* /*registry*/, std::uint32_t /*name*/) {}

const wl_registry_listener registry_listener = {on_global, on_global_remove};

} // namespace

kwin_fake_pointer::kwin_fake_pointer()
    : display_(wl_display_connect(nullptr)) {
    if (display_ == nullptr) {
        throw std::runtime_error("cannot connect to the Wayland display $WAYLAND_DISPLAY");
    }
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &registry_listener, this);
    roundtrip(display_, "KWin's fake input");
    if (fake_input_ == nullptr) {
        wl_registry_destroy(registry_);
        wl_display_disconnect(display_);
        throw std::runtime_error("KWin offers no fake input (KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 "
                                 "unset, or KWin older than 5.x)");
    }
    org_kde_kwin_fake_input_authenticate(fake_input_, "mouse-coords tests",
                                         "moves the pointer to the places under test");
    roundtrip(display_, "KWin's fake input authentication");
}

kwin_fake_pointer::~kwin_fake_pointer() {
    org_kde_kwin_fake_input_destroy(fake_input_);
    wl_registry_destroy(registry_);
    wl_display_disconnect(display_);
}

void kwin_fake_pointer::offer(wl_registry* registry, unsigned name, const char* interface,
                              unsigned version) {
    if (fake_input_ == nullptr &&
        std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 &&
        version >= absolute_motion_version) {
        version_ = std::min(version, keyboard_version);
        fake_input_ = static_cast<org_kde_kwin_fake_input*>(
            wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, version_));
    }
}

void kwin_fake_pointer::move_to(int x, int y) {
    org_kde_kwin_fake_input_pointer_motion_absolute(fake_input_, wl_fixed_from_int(x),
                                                    wl_fixed_from_int(y));
    if (!roundtrip(display_, "a motion of KWin's fake pointer")) {
        throw std::runtime_error("KWin took no motion of the fake pointer");
    }
}

bool kwin_fake_pointer::press_key(unsigned key) {
    if (version_ < keyboard_version) {
        return false;
    }
    for (const std::uint32_t state :
         {WL_KEYBOARD_KEY_STATE_PRESSED, WL_KEYBOARD_KEY_STATE_RELEASED}) {
        org_kde_kwin_fake_input_keyboard_key(fake_input_, key, state);
    }
    if (!roundtrip(display_, "a key of KWin's fake keyboard")) {
        throw std::runtime_error("KWin took no key of the fake keyboard");
    }
    return true;
}

} // namespace test_support
