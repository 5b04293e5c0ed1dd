#include "cursor_capture_pointer_reader.hpp"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include <poll.h>
#include <wayland-client.h>

#include "wayland/client/cursor_capture_outputs.hpp"

namespace wayland {
namespace {

using std::chrono::steady_clock;

// A compositor that doesn't answer a round trip within this time has hung; the reading fails
// instead of waiting with it.
constexpr auto answer_timeout = std::chrono::seconds(2);
// Between an output's removal and the frame that shows the cursor where the compositor put it
// back, no session has the cursor: a reading waits this long for that frame before it fails.
constexpr auto settle_time = std::chrono::milliseconds(100);

const std::string compositor = "Wayland コンポジター";
const std::string released_description = "マウスポインターの読み取りは終了しています";

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what);
}

class display_connection {
public:
    display_connection()
        : display_(wl_display_connect(nullptr)) {}
    ~display_connection() {
        if (display_ != nullptr) {
            wl_display_disconnect(display_);
        }
    }
    display_connection(const display_connection&) = delete;
    display_connection& operator=(const display_connection&) = delete;
    [[nodiscard]] wl_display* get() const { return display_; }

private:
    wl_display* display_;
};

void handle_sync_done(void* data, wl_callback*, std::uint32_t) {
    *static_cast<bool*>(data) = true;
}

const wl_callback_listener sync_listener = {handle_sync_done};

[[noreturn]] void fail_lost() {
    fail(compositor + "との接続が切れました");
}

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

// wl_display_roundtrip with a deadline: everything the compositor said before it answered
// is dispatched on return.
void roundtrip(wl_display* display) {
    const auto deadline = steady_clock::now() + answer_timeout;
    bool is_done = false; // set by the callback, while dispatching
    const std::unique_ptr<wl_callback, decltype(&wl_callback_destroy)> sync(
        wl_display_sync(display), wl_callback_destroy);
    wl_callback_add_listener(sync.get(), &sync_listener, &is_done);
    while (!is_done) {
        if (steady_clock::now() >= deadline) {
            fail(compositor + "が応答しません");
        }
        dispatch_next(display, deadline);
    }
}

} // namespace

struct cursor_capture_pointer_reader::connection {
    display_connection display;
    std::unique_ptr<cursor_capture_outputs> outputs;

    connection() {
        if (display.get() == nullptr) {
            fail(compositor + "に接続できません");
        }
        outputs = std::make_unique<cursor_capture_outputs>(display.get());
        // The globals, then what the outputs and the seat say of themselves, then what the
        // sessions made from those say.
        for (int k = 0; k < 3; ++k) {
            roundtrip(display.get());
        }
        const std::string missing = outputs->missing_global();
        if (!missing.empty()) {
            fail(compositor + "はマウスポインターの位置を知らせる機能（" + missing +
                 "）を提供していません");
        }
    }

    ~connection() {
        outputs.reset();
        // Whatever the compositor still holds for this client goes with the connection; the
        // destroy requests are flushed on a best-effort basis.
        wl_display_flush(display.get());
    }
    connection(const connection&) = delete;
    connection& operator=(const connection&) = delete;
};

bool offers_cursor_capture() {
    try {
        const display_connection display;
        if (display.get() == nullptr) {
            return false;
        }
        cursor_capture_outputs outputs(display.get());
        roundtrip(display.get());
        return outputs.missing_global().empty();
    } catch (const std::exception&) {
        return false;
    }
}

cursor_capture_pointer_reader::cursor_capture_pointer_reader() = default;
cursor_capture_pointer_reader::~cursor_capture_pointer_reader() = default;

sampling::position cursor_capture_pointer_reader::read_position() {
    const std::lock_guard lock(mutex_);
    if (is_released_) {
        fail(released_description);
    }
    try {
        if (connection_ == nullptr) {
            connection_ = std::make_unique<connection>();
        } else {
            roundtrip(connection_->display.get());
        }
    } catch (...) {
        // The next reading starts over with a connection of its own.
        connection_.reset();
        throw;
    }
    if (!connection_->outputs->has_pointer()) {
        fail("マウスやタッチパッドなど、マウスポインターを動かす装置がありません");
    }
    auto place = connection_->outputs->pointer_position();
    const auto deadline = steady_clock::now() + settle_time;
    while (!place && steady_clock::now() < deadline) {
        try {
            dispatch_next(connection_->display.get(), deadline);
        } catch (...) {
            connection_.reset();
            throw;
        }
        place = connection_->outputs->pointer_position();
    }
    if (place) {
        return *place;
    }
    fail("マウスポインターがどの画面の上にもないか、隠れているため、位置を読み取れません");
}

void cursor_capture_pointer_reader::release() noexcept {
    const std::lock_guard lock(mutex_);
    is_released_ = true;
    connection_.reset();
}

} // namespace wayland
