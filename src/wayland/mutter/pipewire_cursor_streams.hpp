#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "wayland/mutter/latest_position.hpp"
#include "wayland/mutter/monitor_place.hpp"

struct pw_thread_loop;
struct pw_core;
struct spa_source;
struct pw_context;
struct spa_dict;

namespace wayland {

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
