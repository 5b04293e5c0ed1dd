#include "sampling_run.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <pthread.h>
#include <sys/prctl.h>

#include "input_rules.hpp"

namespace sampling {
namespace {

constexpr std::string_view rejected_message = "どちらかの入力に誤りがあります";
constexpr std::string_view stopped_message = "強制停止されました";
constexpr std::string_view finished_message = "プログラムは正常に終了しました";
constexpr std::string_view unknown_failure = "不明なエラー";

void launch_detached(std::function<void()> body) {
    std::thread thread([body = std::move(body)] {
        // The default slack lets every sleep overrun by up to 50 µs, and a run paces itself
        // by sleeps: ask for sleeps as exact as the timer allows.
        prctl(PR_SET_TIMERSLACK, 1UL);
        body();
    });
    // A name lets tools (and the tests) tell the sampling thread from Qt's own.
    pthread_setname_np(thread.native_handle(), "sampler");
    thread.detach();
}

// A sleep that a stop request ends early. The wait goes in slices: a deadline of now plus the
// longest interval would overflow the steady clock.
void wait_unless_stopped(std::chrono::nanoseconds ti, const std::stop_token& stop) {
    constexpr std::chrono::nanoseconds slice = std::chrono::hours(24);
    // The lock guards nothing: only the stop request wakes the wait, through the condition
    // variable's own lock, and the variable needs some lock to wait with.
    std::mutex mutex;
    std::condition_variable_any woken;
    // cppcheck-suppress localMutex
    std::unique_lock lock(mutex);
    const auto began = std::chrono::steady_clock::now();
    for (auto left = ti; left > std::chrono::nanoseconds::zero();
         left = ti - (std::chrono::steady_clock::now() - began)) {
        if (woken.wait_for(lock, stop, std::min(left, slice), [] { return false; }) ||
            stop.stop_requested()) {
            return;
        }
    }
}

} // namespace

std::chrono::nanoseconds to_sleep_duration(double seconds) {
    if (!(seconds >= 0.0 && seconds <= max_interval_seconds)) {
        throw input_error("時間は 0 秒以上 9223372036 秒以下の数で入力してください");
    }
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(seconds));
}

sampling_run::hooks sampling_run::real_hooks() {
    return {wait_unless_stopped, launch_detached};
}

sampling_run::sampling_run(window_ops& window, pointer_reader& mausu,
                           std::atomic<bool>& is_running, hooks run_hooks)
    : window_(window)
    , mausu_(mausu)
    , is_running_(is_running)
    , hooks_(std::move(run_hooks)) {}

void sampling_run::start_count() noexcept {
    if (is_running_ || is_worker_alive_) {
        return;
    }
    try {
        window_.clear_output();
        const std::u32string cau_text = window_.read_count_text();
        const std::u32string ti_text = window_.read_interval_text();
        if (!is_count(cau_text) || !is_float(ti_text)) {
            write_message(run_message::rejected, rejected_message);
            return;
        }
        const std::uint64_t cau = to_count(cau_text);
        const std::chrono::nanoseconds ti = to_sleep_duration(to_interval(ti_text));
        stop_source_ = std::stop_source();
        is_worker_alive_ = true;
        try {
            hooks_.launch(
                [this, cau, ti, stop = stop_source_.get_token()] { worker(cau, ti, stop); });
        } catch (...) {
            is_worker_alive_ = false;
            throw;
        }
    } catch (const std::exception& e) {
        write_failure(e.what());
    } catch (...) {
        write_failure(unknown_failure);
    }
}

void sampling_run::stop_count() noexcept {
    is_running_ = false;
}

void sampling_run::stop_count_now() noexcept {
    is_running_ = false;
    stop_source_.request_stop();
}

void sampling_run::worker(std::uint64_t cau, std::chrono::nanoseconds ti,
                          const std::stop_token& stop) noexcept {
    is_running_ = true;
    window_.set_start_enabled(false);
    window_.set_stop_enabled(true);
    mausu_.run_begins(ti);
    // An exception must not leave the thread: it would end the whole program.
    try {
        take_samples(cau, ti, stop);
    } catch (const std::exception& e) {
        write_failure_line(e.what());
    } catch (...) {
        write_failure_line(unknown_failure);
    }
    mausu_.run_ended();
    show_idle();
    // The last touch of this object: a new start may follow at once.
    is_worker_alive_ = false;
}

void sampling_run::take_samples(std::uint64_t cau, std::chrono::nanoseconds ti,
                                const std::stop_token& stop) {
    for (std::uint64_t i = 0; i < cau; ++i) {
        if (!is_running_) {
            write_message(run_message::stopped, stopped_message);
            return;
        }
        hooks_.sleep(ti, stop);
        // A stop that cut the wait short wants no reading after it, also in the last cycle.
        if (stop.stop_requested()) {
            write_message(run_message::stopped, stopped_message);
            return;
        }
        const position pos = mausu_.read_position();
        window_.append_sample(i + 1, pos);
        window_.scroll_to_end();
    }
    if (is_running_) {
        write_message(run_message::finished, finished_message);
    }
}

void sampling_run::write_message(run_message kind, std::string_view text) {
    std::string line(text);
    line += '\n';
    window_.append_message(kind, line);
    window_.scroll_to_end();
}

void sampling_run::write_failure_line(std::string_view description) {
    write_message(run_message::failure, std::string(failure_prefix) + std::string(description));
}

void sampling_run::write_failure(std::string_view description) {
    write_failure_line(description);
    show_idle();
}

void sampling_run::show_idle() {
    is_running_ = false;
    window_.set_start_enabled(true);
    window_.set_stop_enabled(false);
}

} // namespace sampling
