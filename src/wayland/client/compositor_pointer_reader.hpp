#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "sampling/pointer_reader.hpp"
#include "wayland/client/compositor_globals.hpp"

namespace wayland {

// Follows the pointer as a Wayland client of the compositor's, on a connection of its own,
// with the compositor's own protocols. First through the cursor capture sessions of
// ext-image-copy-capture-v1, which wlroots 0.19 and later (sway 1.11, labwc, river, Wayfire),
// COSMIC and niri offer any client: one session per output, which the compositor tells where
// the cursor's hotspot is while the cursor is over that output, silently. No frame is
// captured. Where the sessions know nothing (the compositor draws the cursor itself, for one
// reason or another, or the cursor is hidden), or the compositor has none (sway 1.7 to 1.10,
// river 0.3), an overlay is shown and hidden again at once on every output, and the compositor
// says where the pointer entered it (overlay_probe.hpp): a way that the program under the
// pointer notices, so the last one.
//
// The reader connects at the first reading, and each reading makes one round trip, so that it
// holds everything the compositor said before it. While a mouse button is held down (a click,
// a drag), the compositor gives the pointer to no overlay: a reading through one tries again
// until the button is let go, for a few seconds, rather than end the run. The compositor moves a
// session's cursor as it shows each frame, so a reading through the sessions trails the pointer by
// at most the frame being shown.
class compositor_pointer_reader final : public sampling::pointer_reader {
public:
    // silent_advice: what the user can do where no way can read the pointer, appended to the
    // failure's description; empty for none.
    explicit compositor_pointer_reader(compositor_hints hints = {},
                                       std::string silent_advice = "");
    ~compositor_pointer_reader() override;
    compositor_pointer_reader(const compositor_pointer_reader&) = delete;
    compositor_pointer_reader& operator=(const compositor_pointer_reader&) = delete;

    // In the compositor's global layout, logical pixels.
    sampling::position read_position() override;
    // Ends the sessions and the connection; readings fail from then on. Safe on any thread.
    void release() noexcept override;

private:
    struct connection;

    const compositor_hints hints_;
    const std::string silent_advice_;
    // Asked by release() before it waits for a reading under way: a reading that waits for a
    // button's release gives up at once.
    std::atomic<bool> is_release_asked_{false};
    // Readings come from the run's worker, release() from the main thread at the program's end;
    // a reading waits for the compositor a bounded time, and so does release() for it.
    std::mutex mutex_;
    std::unique_ptr<connection> connection_;
    bool is_released_ = false;
};

} // namespace wayland
