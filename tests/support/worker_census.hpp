#pragma once

#include <atomic>
#include <functional>

#include <QtGlobal>

#include "sampling/sampling_run.hpp"
#include "wait_for.hpp"

namespace test_support {

// Counts the workers a run has launched and not yet finished, whatever the run itself
// believes. A test must not destroy what a worker uses while one is alive: when a broken
// one-worker guard leaves a worker running, the test ends the process at once with a message
// instead of hanging in a worker that waits for a window that is gone.
class worker_census {
public:
    // The launch hook: real threads, counted.
    sampling::sampling_run::launch_function
    launch(sampling::sampling_run::launch_function real =
               sampling::sampling_run::real_hooks().launch) {
        return [this, real = std::move(real)](std::function<void()> body) {
            ++alive_;
            try {
                real([this, body = std::move(body)] {
                    body();
                    --alive_;
                });
            } catch (...) {
                --alive_;
                throw;
            }
        };
    }

    [[nodiscard]] int alive() const { return alive_; }

    // Waits, processing events, until no worker is alive; aborts the process when one still
    // is after timeout_ms.
    void wait_until_none_or_abort(int timeout_ms = 5000) const {
        if (!wait_for([this] { return alive_ == 0; }, timeout_ms)) {
            qFatal("%d worker(s) still alive after the test: ending here rather than hang",
                   alive_.load());
        }
    }

private:
    std::atomic<int> alive_{0};
};

} // namespace test_support
