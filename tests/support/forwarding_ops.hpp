#pragma once

#include "sampling/window_ops.hpp"

namespace test_support {

// Passes every window operation on to another implementation; a test derives from it to
// watch the operations it cares about.
class forwarding_ops : public sampling::window_ops {
public:
    explicit forwarding_ops(sampling::window_ops& window)
        : window_(window) {}

    std::u32string read_count_text() override { return window_.read_count_text(); }
    std::u32string read_interval_text() override { return window_.read_interval_text(); }
    void clear_output() override { window_.clear_output(); }
    void append_output(std::string_view text) override { window_.append_output(text); }
    void scroll_to_end() override { window_.scroll_to_end(); }
    void set_start_enabled(bool is_enabled) override { window_.set_start_enabled(is_enabled); }
    void set_stop_enabled(bool is_enabled) override { window_.set_stop_enabled(is_enabled); }

private:
    sampling::window_ops& window_;
};

} // namespace test_support
