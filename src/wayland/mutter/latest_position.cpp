#include "latest_position.hpp"

#include <stdexcept>

namespace wayland {

void latest_position::expect(std::size_t streams) {
    const std::lock_guard lock(mutex_);
    is_awaited_.assign(streams, true);
    awaited_ = streams;
}

void latest_position::update(std::size_t stream, std::optional<sampling::position> pos) {
    {
        const std::lock_guard lock(mutex_);
        if (pos) {
            pos_ = pos;
        }
        if (stream < is_awaited_.size() && is_awaited_[stream]) {
            is_awaited_[stream] = false;
            --awaited_;
        }
    }
    changed_.notify_all();
}

void latest_position::fail(const std::string& description) {
    {
        const std::lock_guard lock(mutex_);
        if (failure_.empty()) {
            failure_ = description;
        }
    }
    changed_.notify_all();
}

void latest_position::reset() {
    const std::lock_guard lock(mutex_);
    pos_.reset();
    is_awaited_.clear();
    awaited_ = 0;
    failure_.clear();
}

sampling::position latest_position::wait(std::chrono::milliseconds timeout,
                                         const std::string& timeout_description) {
    std::unique_lock lock(mutex_);
    // A failure wins over a position: after it, the position no longer follows the pointer.
    changed_.wait_for(lock, timeout,
                      [this] { return (pos_ && awaited_ == 0) || !failure_.empty(); });
    if (!failure_.empty()) {
        throw std::runtime_error(failure_);
    }
    if (!pos_) {
        throw std::runtime_error(timeout_description);
    }
    // A stream that stays silent after a pause leaves the position it had: a stream whose
    // monitor shows no pointer may send nothing.
    return *pos_;
}

} // namespace wayland
