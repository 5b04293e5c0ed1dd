#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "sampling/window_ops.hpp"

namespace terminal {

// How the readings are written to standard output.
enum class output_format {
    text,  // the window's own lines: "1回目: (640, 360)"
    plain, // "640 360", for read x y
    csv,   // a header, then sample,seconds,x,y
    jsonl, // one JSON object per reading
};

// The run's face in a terminal: it supplies the typed texts from the command line and writes
// each line as the run issues it, with no buffering, so a pipe sees it at once. Errors go to
// the error stream; in the data formats, standard output carries the readings alone.
//
// Called from the thread that starts the run and from the run's worker, one at a time.
class terminal_face final : public sampling::window_ops {
public:
    using event_function = std::function<void()>;

    terminal_face(output_format format, std::u32string count_text, std::u32string interval_text,
                  int output_fd, int error_fd);

    // What the owner of the run learns, on the worker's thread or on its own. stoppable: the
    // run can be stopped now, as the window's Stop button is enabled. ended: the run is back to
    // idle, after its last line. output_lost: the output can't be written any longer, since
    // nobody reads it (is_output_closed) or it failed.
    struct events {
        event_function stoppable;
        event_function ended;
        event_function output_lost;
    };
    void on_events(events owner_events) { events_ = std::move(owner_events); }

    std::u32string read_count_text() override { return count_text_; }
    std::u32string read_interval_text() override { return interval_text_; }
    void clear_output() override {}
    void append_output(std::string_view utf8_text) override;
    void scroll_to_end() override {}
    void set_start_enabled(bool is_enabled) override;
    void set_stop_enabled(bool is_enabled) override;
    void append_sample(std::uint64_t number, sampling::position pos) override;
    void append_message(sampling::run_message kind, std::string_view utf8_line) override;

    [[nodiscard]] bool is_output_closed() const noexcept { return is_output_closed_; }
    // 0 when every reading was taken, 1 when a run couldn't start or a reading failed, 2 when
    // the count or the interval was rejected; a run stopped by signal_number (non-zero) gives
    // 128 + signal_number.
    [[nodiscard]] int exit_status(int signal_number) const noexcept;

private:
    void write_output(std::string_view text);

    const output_format format_;
    const std::u32string count_text_;
    const std::u32string interval_text_;
    const int output_fd_;
    const int error_fd_;
    events events_;
    std::chrono::steady_clock::time_point run_began_;
    std::atomic<bool> is_output_lost_{false};
    std::atomic<bool> is_output_closed_{false};
    std::atomic<bool> has_failed_{false};
    std::atomic<bool> was_rejected_{false};
};

// Writes all of text to fd, on through interruptions; 0, or the errno of the failed write.
int write_all(int fd, std::string_view text);

} // namespace terminal
