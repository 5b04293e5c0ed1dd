#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace test_support {

// Whether probe held at any moment while action ran, or right after it. Asked every millisecond
// from a thread of its own, for what comes and goes within the action: an Xwayland that its
// compositor starts for an X11 client and ends once the client has gone.
inline bool is_seen_while(const std::function<bool()>& probe,
                          const std::function<void()>& action) {
    std::atomic<bool> is_done{false};
    std::atomic<bool> is_seen{false};
    std::thread watcher([&] {
        while (!is_done) {
            is_seen = is_seen || probe();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    action();
    is_done = true;
    watcher.join();
    return is_seen || probe();
}

} // namespace test_support
