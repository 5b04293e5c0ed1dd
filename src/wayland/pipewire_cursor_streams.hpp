#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sampling/pointer_reader.hpp"
#include "wayland/monitor_place.hpp"

struct pw_thread_loop;
struct pw_context;
struct pw_core;

namespace wayland {

// The latest pointer position any stream reported, or why none will come. Written on
// PipeWire's thread, read on the sampling thread, closed from the UI thread.
class latest_position {
public:
    void update(sampling::position pos);
    // No position will come any more: description says why, in Japanese.
    void fail(const std::string& description);

    // Waits until a position has arrived or the store has failed, at most timeout. Returns the
    // latest position, or throws std::runtime_error with the failure's description, or with
    // timeout_description when time ran out.
    sampling::position wait(std::chrono::milliseconds timeout,
                            const std::string& timeout_description);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<sampling::position> pos_;
    std::string failure_;
};

// Screen-cast streams of mutter read for their cursor metadata only, on a PipeWire thread of
// its own. Each stream reports positions relative to its monitor while the pointer is on it.
class pipewire_cursor_streams {
public:
    struct source {
        std::uint32_t node_id = 0;
        monitor_place place;
    };

    // Connects to the session's PipeWire and to every node; throws std::runtime_error with a
    // Japanese description when it can't. Positions go to store, which must outlive this.
    pipewire_cursor_streams(const std::vector<source>& sources, latest_position& store);
    // Stops the thread before anything it uses goes.
    ~pipewire_cursor_streams();
    pipewire_cursor_streams(const pipewire_cursor_streams&) = delete;
    pipewire_cursor_streams& operator=(const pipewire_cursor_streams&) = delete;

    // What each stream agreed on with mutter ("1280x720 max 1/1 fps"), for diagnostics.
    [[nodiscard]] std::vector<std::string> formats() const;

    struct stream;

private:
    void connect(const std::vector<source>& sources, latest_position& store);
    void close() noexcept;

    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    std::vector<std::unique_ptr<stream>> streams_;
};

} // namespace wayland
