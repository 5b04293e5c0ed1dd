/*
 * Gives the text forms of a run's samples and messages, which reach the face through
 * append_output.
 */
#include "window_ops.hpp"

namespace sampling {

std::string format_sample_line(std::uint64_t number, position pos) {
    return std::to_string(number) + "回目: (" + std::to_string(pos.x) + ", " +
           std::to_string(pos.y) + ")";
}

void window_ops::append_sample(std::uint64_t number, position pos) {
    // format_sample_line leaves the line break out, so it is added here; a message brings its own.
    append_output(format_sample_line(number, pos) + '\n');
}

void window_ops::append_message(run_message /*kind*/, std::string_view utf8_line) {
    append_output(utf8_line);
}

} // namespace sampling
