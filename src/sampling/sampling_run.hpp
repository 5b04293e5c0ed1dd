#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "pointer_reader.hpp"
#include "window_ops.hpp"

namespace sampling {

// The longest interval a run sleeps: the most whole seconds the nanosecond count of the
// steady clock holds (about 292 years).
inline constexpr double max_interval_seconds = 9'223'372'036.0;

// The interval as a sleep; throws input_error for a negative, infinite or not-a-number value
// or one beyond max_interval_seconds. Negative zero is zero.
std::chrono::nanoseconds to_sleep_duration(double seconds);

// The start and stop actions and the background worker of a sampling run. The actions are
// called on the UI thread; the worker reaches the window only through window_ops.
//
// A worker refers to its run: the run must outlive every worker it launched. The program does
// so by ending the process without destroying it; a test waits until is_worker_alive() is false.
class sampling_run {
public:
    // Waits the interval, or less once stop is requested.
    using sleep_function = std::function<void(std::chrono::nanoseconds, std::stop_token stop)>;
    using launch_function = std::function<void(std::function<void()>)>;

    struct hooks {
        sleep_function sleep;   // the wait before each sample
        launch_function launch; // starts the worker's thread; throws if it can't
    };
    static hooks real_hooks();

    sampling_run(window_ops& window, pointer_reader& mausu, std::atomic<bool>& is_running,
                 hooks run_hooks = real_hooks());
    sampling_run(const sampling_run&) = delete;
    sampling_run& operator=(const sampling_run&) = delete;

    void start_count() noexcept;
    // Asks the run to end at the top of its next cycle: the wait under way runs out and its
    // reading is still taken, as the window's Stop has always done.
    void stop_count() noexcept;
    // Asks the run to end now: the wait under way is cut short and no further reading is
    // taken, as a command-line tool ends on its first Ctrl+C.
    void stop_count_now() noexcept;

    // True from an accepted start until the worker has carried out its last window operation.
    [[nodiscard]] bool is_worker_alive() const noexcept { return is_worker_alive_; }

private:
    void worker(std::uint64_t cau, std::chrono::nanoseconds ti,
                const std::stop_token& stop) noexcept;
    void take_samples(std::uint64_t cau, std::chrono::nanoseconds ti, const std::stop_token& stop);
    void write_message(run_message kind, std::string_view text);
    void write_failure_line(std::string_view description);
    void write_failure(std::string_view description);
    void show_idle();

    window_ops& window_;
    pointer_reader& mausu_;
    std::atomic<bool>& is_running_;
    hooks hooks_;
    // Also covers a worker that has been launched but hasn't raised is_running yet, and one
    // that was asked to stop and is finishing its cycle: at most one worker is ever alive.
    std::atomic<bool> is_worker_alive_{false};
    // The latest run's: each run gets a source of its own, so that a stop meant for one never
    // cuts the next one short. Touched on the thread of the actions only.
    std::stop_source stop_source_;
};

} // namespace sampling
