#include "terminal_face.hpp"

#include <cerrno>
#include <cstdint>

#include <unistd.h>

namespace terminal {
namespace {

// Seconds to the microsecond, from the clock's own whole count, which no conversion to a binary
// fraction can round: "12.000503".
std::string seconds_text(std::chrono::steady_clock::duration elapsed) {
    const std::int64_t us = std::chrono::round<std::chrono::microseconds>(elapsed).count();
    const std::string fraction = std::to_string(us % 1'000'000);
    return std::to_string(us / 1'000'000) + '.' + std::string(6 - fraction.size(), '0') + fraction;
}

// Reading 2 at 1.5 s on (640, 360) gives 2,1.500000,640,360 as csv. In jsonl the same values stand
// unquoted, as JSON numbers.
std::string data_line(output_format format, std::uint64_t number, const std::string& seconds,
                      sampling::position pos) {
    const std::string x = std::to_string(pos.x);
    const std::string y = std::to_string(pos.y);
    switch (format) {
    case output_format::plain:
        return x + ' ' + y + '\n';
    case output_format::csv:
        return std::to_string(number) + ',' + seconds + ',' + x + ',' + y + '\n';
    case output_format::jsonl:
        return R"({"sample":)" + std::to_string(number) + R"(,"seconds":)" + seconds + R"(,"x":)" +
               x + R"(,"y":)" + y + "}\n";
    case output_format::text:
        break;
    }
    return sampling::format_sample_line(number, pos) + '\n';
}

} // namespace

int write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Any other error ends the writing, EAGAIN on a non-blocking descriptor included; the
            // part already written stays written.
            return errno;
        }
        // A pipe may take only part of the text: with 4 of 10 bytes written, the next turn offers
        // the other 6.
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

terminal_face::terminal_face(output_format format, std::u32string count_text,
                             std::u32string interval_text, int output_fd, int error_fd)
    : format_(format)
    , count_text_(std::move(count_text))
    , interval_text_(std::move(interval_text))
    , output_fd_(output_fd)
    , error_fd_(error_fd) {}

void terminal_face::append_output(std::string_view utf8_text) {
    write_output(utf8_text);
}

void terminal_face::set_start_enabled(bool is_enabled) {
    if (!is_enabled) {
        // The worker has raised the run: the readings' times count from here.
        run_began_ = std::chrono::steady_clock::now();
        if (format_ == output_format::csv) {
            write_output("sample,seconds,x,y\n");
        }
    } else if (events_.ended) {
        events_.ended();
    }
}

void terminal_face::set_stop_enabled(bool is_enabled) {
    if (is_enabled && events_.stoppable) {
        events_.stoppable();
    }
}

void terminal_face::append_sample(std::uint64_t number, sampling::position pos) {
    // The time is taken before the line is formatted and written, so a slow output doesn't add to
    // its own reading's time.
    const std::string seconds = seconds_text(std::chrono::steady_clock::now() - run_began_);
    write_output(data_line(format_, number, seconds, pos));
}

// The line goes out as given, with no newline added. Rejections and failures set their flag first
// and then share the write at the end.
void terminal_face::append_message(sampling::run_message kind, std::string_view utf8_line) {
    switch (kind) {
    case sampling::run_message::finished:
        // In the data formats the exit status says it.
        if (format_ == output_format::text) {
            write_output(utf8_line);
        }
        return;
    case sampling::run_message::stopped:
        if (format_ == output_format::text) {
            write_output(utf8_line);
        } else {
            write_all(error_fd_, utf8_line);
        }
        return;
    case sampling::run_message::rejected:
        was_rejected_ = true;
        break;
    case sampling::run_message::failure:
        has_failed_ = true;
        break;
    }
    write_all(error_fd_, utf8_line);
}

// A failure outweighs a rejection, and both outweigh the signal: SIGINT (2) alone gives 130, but
// after a failed reading it gives 1.
int terminal_face::exit_status(int signal_number) const noexcept {
    if (has_failed_) {
        return 1;
    }
    if (was_rejected_) {
        return 2;
    }
    return signal_number != 0 ? 128 + signal_number : 0;
}

void terminal_face::write_output(std::string_view text) {
    if (is_output_lost_) {
        return;
    }
    const int error = write_all(output_fd_, text);
    if (error == 0) {
        return;
    }
    // Set before output_lost is called, so later writes are dropped and the owner hears of the
    // loss once. The other flags are set before that call too, since the owner may read them from
    // its own thread as soon as it is told.
    is_output_lost_ = true;
    // A reader that went away (head -n 1) ends the run quietly, as with any filter.
    is_output_closed_ = error == EPIPE;
    if (!is_output_closed_) {
        has_failed_ = true;
        write_all(error_fd_, std::string(sampling::failure_prefix) + "標準出力に書き込めません\n");
    }
    if (events_.output_lost) {
        events_.output_lost();
    }
}

} // namespace terminal
