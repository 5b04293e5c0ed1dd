#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sampling/pointer_reader.hpp"

namespace wayland {

// The latest pointer position any stream reported, or why none will come. Written on
// PipeWire's thread, read on the sampling thread, closed from the UI thread.
class latest_position {
public:
    // What each of streams streams says from now on: until every one has sent a buffer, what
    // is known may be out of date.
    void expect(std::size_t streams);
    // A buffer of stream came; pos is where it saw the pointer, if it did.
    void update(std::size_t stream, std::optional<sampling::position> pos);
    // No position will come any more: description says why, in Japanese.
    void fail(const std::string& description);
    // Forgets the position and any failure, for streams set up anew.
    void reset();

    // Waits until every stream has spoken since expect() and a position is known, or the store
    // has failed, at most timeout. Returns the latest position, or throws std::runtime_error
    // with the failure's description, or with timeout_description when time ran out.
    sampling::position wait(std::chrono::milliseconds timeout,
                            const std::string& timeout_description);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<sampling::position> pos_;
    std::vector<bool> is_awaited_;
    std::size_t awaited_ = 0;
    std::string failure_;
};

} // namespace wayland
