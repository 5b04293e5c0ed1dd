#include "wayland_calls.hpp"

#include <cerrno>
#include <cstdint>
#include <memory>
#include <stdexcept>

#include <poll.h>
#include <wayland-client.h>

namespace wayland {
namespace {

using std::chrono::steady_clock;

[[noreturn]] void fail_lost() {
    throw std::runtime_error(compositor_name + "との接続が切れました");
}

void handle_sync_done(void* data, wl_callback*, std::uint32_t) {
    *static_cast<bool*>(data) = true;
}

const wl_callback_listener sync_listener = {handle_sync_done};

// Waits for the display's fd up to the deadline; false when the deadline passed first.
bool wait_for(wl_display* display, short events, steady_clock::time_point deadline) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd ready{wl_display_get_fd(display), events, 0};
        const int n = poll(&ready, 1, static_cast<int>(left.count()));
        if (n > 0) {
            return true;
        }
        if (n < 0 && errno != EINTR) {
            return false;
        }
    }
}

// Waits for the compositor's next events, up to the deadline, and dispatches them.
void dispatch_next(wl_display* display, steady_clock::time_point deadline) {
    while (wl_display_prepare_read(display) != 0) {
        if (wl_display_dispatch_pending(display) < 0) {
            fail_lost();
        }
    }
    // A full socket buffer (EAGAIN) drains while the compositor reads; what is left goes with
    // the next flush.
    if (wl_display_flush(display) < 0 && errno != EAGAIN) {
        wl_display_cancel_read(display);
        fail_lost();
    }
    if (!wait_for(display, POLLIN, deadline)) {
        wl_display_cancel_read(display);
        return;
    }
    if (wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0) {
        fail_lost();
    }
}

} // namespace

display_connection::display_connection()
    : display_(wl_display_connect(nullptr)) {}

display_connection::~display_connection() {
    if (display_ != nullptr) {
        wl_display_disconnect(display_);
    }
}

void roundtrip(wl_display* display, std::chrono::milliseconds timeout) {
    const auto deadline = steady_clock::now() + timeout;
    bool is_done = false; // set by the callback, while dispatching
    const std::unique_ptr<wl_callback, decltype(&wl_callback_destroy)> sync(
        wl_display_sync(display), wl_callback_destroy);
    wl_callback_add_listener(sync.get(), &sync_listener, &is_done);
    while (!is_done) {
        if (steady_clock::now() >= deadline) {
            throw std::runtime_error(compositor_name + "が応答しません");
        }
        dispatch_next(display, deadline);
    }
}

} // namespace wayland
