#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pointer_reader.hpp"

namespace sampling {

// The lines a run writes besides its samples.
enum class run_message {
    finished, // all samples taken
    stopped,  // stopped before the count was reached
    rejected, // the count or the interval isn't in an accepted form
    failure,  // a run couldn't start, or a reading failed
};

// What a failure line starts with, before the failure's description; also the start of what
// a face reports of a failure outside any run.
inline constexpr std::string_view failure_prefix = "エラーが発生しました: ";

// "3回目: (640, 360)" for sample 3 at x = 640, y = 360.
std::string format_sample_line(std::uint64_t number, position pos);

// What a run may do to the face that started it: the window, or the terminal. An
// implementation carries every call out on its UI thread, whichever thread makes it, and
// returns only once it has been carried out, so calls from one thread take effect in the
// order they are made.
class window_ops {
public:
    virtual ~window_ops() = default;

    virtual std::u32string read_count_text() = 0;
    virtual std::u32string read_interval_text() = 0;
    virtual void clear_output() = 0;
    virtual void append_output(std::string_view utf8_text) = 0;
    virtual void scroll_to_end() = 0;
    virtual void set_start_enabled(bool is_enabled) = 0;
    virtual void set_stop_enabled(bool is_enabled) = 0;

    // A sample, and a line of the run's own; each appends its line with append_output unless
    // the face shows them in a form of its own. utf8_line ends with a line break.
    virtual void append_sample(std::uint64_t number, position pos);
    virtual void append_message(run_message kind, std::string_view utf8_line);
};

} // namespace sampling
