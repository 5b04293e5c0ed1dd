#pragma once

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sampling/pointer_reader.hpp"
#include "wayland/mutter/pipewire_cursor_streams.hpp"

namespace wayland {

// Follows the pointer under GNOME (mutter 43 and later) through mutter's own screen cast: one
// stream per monitor, read for the cursor's metadata only, which mutter sends as the pointer
// moves. mutter lets any program on the session bus do so without asking the user.
//
// A run sets the screen cast up as it begins, while it waits its first interval, and ends it
// when it ends: GNOME Shell shows its screen-sharing indicator while a screen cast runs, and
// it must not tell the user that an idle program shares the screen. A reading outside a run
// sets the screen cast up itself. The first reading waits for the first position; a reading
// after it returns the latest position without asking mutter anything. Streams left unread
// for a few seconds are paused, and the reading that restarts them waits for what they say
// now. When mutter ends the screen cast, a reading fails and the next one sets it up anew.
//
// Everything is asked of the connection that owns mutter's screen cast (its unique name), and
// only its word is taken for the layout and the streams' PipeWire nodes; a position that no
// monitor holds fails the reading.
class mutter_pointer_reader final : public sampling::pointer_reader {
public:
    mutter_pointer_reader() = default;
    ~mutter_pointer_reader() override;
    mutter_pointer_reader(const mutter_pointer_reader&) = delete;
    mutter_pointer_reader& operator=(const mutter_pointer_reader&) = delete;

    // In mutter's layout, logical pixels where the layout is logical: where X11 programs see it.
    sampling::position read_position() override;

    // The streams of a run with a short interval are asked for a higher frame rate.
    void run_begins(std::chrono::nanoseconds interval) noexcept override;
    void run_ended() noexcept override;

    // Stops the screen cast. Safe on any thread, before any reading and during one.
    void release() noexcept override;

    // What the streams agreed on with mutter, for diagnostics; empty before the first reading.
    [[nodiscard]] std::vector<std::string> stream_formats() const;

    // A screen-cast session: the connection of mutter's that made it (its unique name), which
    // alone speaks for it, and its object.
    struct session_ref {
        std::string owner;
        std::string path;
    };

private:
    void set_up();
    void start_over() noexcept;
    void finish_set_up();

    // The sampling thread alone sets up; release() may come from another thread at any time.
    std::atomic<bool> is_set_up_{false};
    std::atomic<bool> is_released_{false};
    mutable std::mutex mutex_;
    session_ref session_;                              // under mutex_
    std::unique_ptr<pipewire_cursor_streams> streams_; // under mutex_
    latest_position latest_;
    // The set-up a run began, until its first reading or its end waits for it; the sampling
    // thread alone touches it.
    std::future<void> run_set_up_;
    // The interval of the run going, for its set-up. The sampling thread writes it; the set-up
    // that run_begins starts on a thread of its own reads it after that write.
    std::optional<std::chrono::nanoseconds> run_interval_;
};

} // namespace wayland
