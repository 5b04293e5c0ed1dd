#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sampling/pointer_reader.hpp"
#include "wayland/mutter/monitor_place.hpp"

struct pw_thread_loop;
struct pw_core;
struct spa_source;
struct pw_context;
struct spa_meta_cursor;
struct spa_dict;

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

// The frame rate to ask mutter for, for readings interval apart; nullopt for readings outside
// a run, whose spacing nobody knows.
std::uint32_t max_frames_per_second(std::optional<std::chrono::nanoseconds> interval);

// Where a stream buffer's cursor metadata (null when the buffer has none) puts the pointer in the
// layout, whose monitors are layout, place the stream's among them; empty when the pointer isn't
// on the stream's monitor. mutter tells a stream where the pointer is while the cursor's image
// overlaps its monitor: a position off the monitor is the pointer's on another monitor, whose
// own stream tells it too. A position that no monitor holds, but for a pixel past the stream's
// own monitor's right or bottom edge, is no position of the pointer's: it throws
// std::runtime_error with a Japanese description.
[[nodiscard]] std::optional<sampling::position>
pointer_in_layout(const spa_meta_cursor* cursor, const monitor_place& place,
                  const std::vector<monitor_place>& layout);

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
    // Streams nobody has read for a while are paused: mutter then paints nothing for them.
    // mutter sends each stream at most frames_per_second buffers a second.
    pipewire_cursor_streams(const std::vector<source>& sources, latest_position& store,
                            std::uint32_t frames_per_second);
    // Stops the thread before anything it uses goes.
    ~pipewire_cursor_streams();
    pipewire_cursor_streams(const pipewire_cursor_streams&) = delete;
    pipewire_cursor_streams& operator=(const pipewire_cursor_streams&) = delete;

    // Called at every reading: restarts streams paused for lack of readings, and makes the
    // store wait for what they say now. Cheap while they run.
    void keep_running();

    // What each stream agreed on with mutter ("1280x720 max 10/1 fps"), for diagnostics.
    [[nodiscard]] std::vector<std::string> formats() const;

    struct stream;

private:
    void connect(const std::vector<source>& sources);
    void close() noexcept;
    static void on_idle_check(void* data, std::uint64_t expirations);
    static void on_global_added(void* data, std::uint32_t id, std::uint32_t permissions,
                                const char* type, std::uint32_t version, const spa_dict* props);
    static void on_global_removed(void* data, std::uint32_t id);
    static void on_core_error(void* data, std::uint32_t id, int seq, int res, const char* message);

    latest_position& store_;
    std::uint32_t max_frames_per_second_;
    // Every stream's monitor; read on PipeWire's thread, never changed after connecting.
    std::vector<monitor_place> layout_;
    // Nanoseconds of the steady clock at the latest reading.
    std::atomic<std::int64_t> last_read_{0};
    // Cleared on PipeWire's thread with its lock held; set by a reading with the lock held.
    std::atomic<bool> is_running_{true};

    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    spa_source* idle_check_ = nullptr;
    // Tells when mutter's nodes go, as they do when it ends the screen cast on its own, and
    // which node each stream is linked to.
    struct registry_watch;
    std::unique_ptr<registry_watch> registry_;
    // Tells when the connection to PipeWire breaks.
    struct core_watch;
    std::unique_ptr<core_watch> core_watch_;
    std::vector<std::unique_ptr<stream>> streams_;
};

} // namespace wayland
