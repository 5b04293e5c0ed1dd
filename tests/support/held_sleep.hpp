#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <vector>

namespace test_support {

// A sleep the test controls: while held, the worker waits in each sleep until the test lets
// that sleep pass, or until the run's stop cuts it short.
class held_sleep {
public:
    void hold() {
        std::lock_guard lock(mutex_);
        is_held_ = true;
    }
    // Lets the first n sleeps pass, while the later ones stay held.
    void allow(int n) {
        std::lock_guard lock(mutex_);
        allowed_ = n;
        changed_.notify_all();
    }
    void release() {
        std::lock_guard lock(mutex_);
        is_held_ = false;
        changed_.notify_all();
    }
    int entered() {
        std::lock_guard lock(mutex_);
        return entered_;
    }
    // Waits until the worker has entered its n-th sleep. Not on a UI thread that the worker
    // may be waiting for: poll entered() there.
    bool wait_for_sleep(int n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return entered_ >= n; });
    }
    std::vector<std::chrono::nanoseconds> durations() {
        std::lock_guard lock(mutex_);
        return durations_;
    }
    void operator()(std::chrono::nanoseconds ti, const std::stop_token& stop = {}) {
        std::unique_lock lock(mutex_);
        durations_.push_back(ti);
        const int index = ++entered_;
        changed_.notify_all();
        changed_.wait(lock, stop, [&] { return !is_held_ || index <= allowed_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    bool is_held_ = false;
    int allowed_ = 0;
    int entered_ = 0;
    std::vector<std::chrono::nanoseconds> durations_;
};

} // namespace test_support
