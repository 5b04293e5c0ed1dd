#pragma once

#include <memory>
#include <mutex>

#include "sampling/pointer_reader.hpp"

namespace wayland {

// Whether the compositor at $WAYLAND_DISPLAY offers what the cursor-capture reader needs: one
// connection and one round trip, and nothing left behind.
[[nodiscard]] bool offers_cursor_capture();

// Follows the pointer through the cursor capture sessions of ext-image-copy-capture-v1, which
// wlroots 0.19 and later (sway 1.11, labwc, river, Wayfire), COSMIC and niri offer any client:
// one session per output, which the compositor tells where the cursor's hotspot is while the
// cursor is over that output. No frame is captured and nothing is shown to the user.
//
// The reader connects at the first reading. Each reading makes one round trip to the compositor,
// so that it holds everything the compositor said before it, and then returns the position
// from the output the cursor is on. The compositor moves a session's cursor as it shows each
// frame, so a reading trails the pointer by at most the frame being shown. A cursor that is
// over no output, hidden or drawn by the compositor into the picture (while another program
// records the screen with the cursor in it) leaves every session, and the reading fails rather
// than repeat an old position.
class cursor_capture_pointer_reader final : public sampling::pointer_reader {
public:
    cursor_capture_pointer_reader();
    ~cursor_capture_pointer_reader() override;
    cursor_capture_pointer_reader(const cursor_capture_pointer_reader&) = delete;
    cursor_capture_pointer_reader& operator=(const cursor_capture_pointer_reader&) = delete;

    // In the compositor's global layout, logical pixels.
    sampling::position read_position() override;
    // Ends the sessions and the connection; readings fail from then on. Safe on any thread.
    void release() noexcept override;

private:
    struct connection;

    // Readings come from the run's worker, release() from the main thread at the program's end;
    // a reading waits for the compositor a bounded time, and so does release() for it.
    std::mutex mutex_;
    std::unique_ptr<connection> connection_;
    bool is_released_ = false;
};

} // namespace wayland
