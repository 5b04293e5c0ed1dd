#pragma once

#include <string>
#include <string_view>

namespace sampling {

// What a run may do to the window. An implementation carries every call out on the UI thread,
// whichever thread makes it, and returns only once it has been carried out, so calls from one
// thread take effect in the order they are made.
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
};

} // namespace sampling
