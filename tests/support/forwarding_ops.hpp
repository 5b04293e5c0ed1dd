#pragma once

#include <cstdint>
#include <string_view>
#include <thread>

#include <QtGlobal>

#include "sampling/sampling_run.hpp"
#include "sampling/window_ops.hpp"

namespace test_support {

// Passes every window operation on to another implementation; a test derives from it to
// watch the operations it cares about.
//
// Once it watches the run it serves, it also ends the process at once, with a message, when
// that run's worker makes an operation after the run has said no worker is alive. A test takes
// that word to go on, start again or destroy the window; a worker still calling into a window
// that is gone would leave the test hanging until CTest's timeout, saying nothing of why.
class forwarding_ops : public sampling::window_ops {
public:
    explicit forwarding_ops(sampling::window_ops& window)
        : window_(window) {}

    // Before the run's first start.
    void watch(const sampling::sampling_run& run) { run_ = &run; }

    std::u32string read_count_text() override {
        check_worker_alive();
        return window_.read_count_text();
    }
    std::u32string read_interval_text() override {
        check_worker_alive();
        return window_.read_interval_text();
    }
    void clear_output() override {
        check_worker_alive();
        window_.clear_output();
    }
    void append_output(std::string_view text) override {
        check_worker_alive();
        window_.append_output(text);
    }
    // The lines as the run writes them: a window shows and tells them in ways of its own.
    void append_sample(std::uint64_t number, sampling::position pos) override {
        check_worker_alive();
        window_.append_sample(number, pos);
    }
    void append_message(sampling::run_message kind, std::string_view utf8_line) override {
        check_worker_alive();
        window_.append_message(kind, utf8_line);
    }
    void scroll_to_end() override {
        check_worker_alive();
        window_.scroll_to_end();
    }
    void set_start_enabled(bool is_enabled) override {
        check_worker_alive();
        window_.set_start_enabled(is_enabled);
    }
    void set_stop_enabled(bool is_enabled) override {
        check_worker_alive();
        window_.set_stop_enabled(is_enabled);
    }

private:
    void check_worker_alive() const {
        // The start action calls in from the thread that built the window, where nothing needs
        // a worker; every other caller is the worker.
        if (run_ != nullptr && std::this_thread::get_id() != ui_thread_ &&
            !run_->is_worker_alive()) {
            qFatal("a worker used the window after its run said no worker was alive "
                   "(is_worker_alive() false): ending here rather than hang");
        }
    }

    sampling::window_ops& window_;
    const sampling::sampling_run* run_ = nullptr;
    const std::thread::id ui_thread_ = std::this_thread::get_id();
};

} // namespace test_support
