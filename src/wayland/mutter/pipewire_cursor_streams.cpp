#include "pipewire_cursor_streams.hpp"

#include <array>
#include <chrono>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/buffers.h>
#include <spa/param/format-utils.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include "wayland/mutter/cursor_in_layout.hpp"
#include "wayland/mutter/stream_requests.hpp"

namespace wayland {
namespace {

std::once_flag pipewire_initialized;

// Streams unread for this long are paused, and checked this often. A run with a longer
// interval restarts them at each reading and waits for their first buffers, tens of
// milliseconds; one with a shorter interval keeps them running.
constexpr auto pause_after = std::chrono::seconds(5);
constexpr timespec idle_check_interval{1, 0};

std::int64_t steady_now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

struct pipewire_cursor_streams::registry_watch {
    pw_registry* proxy = nullptr;
    spa_hook listener{};
    pw_registry_events events{};
};

struct pipewire_cursor_streams::core_watch {
    spa_hook listener{};
    pw_core_events events{};
};

struct pipewire_cursor_streams::stream {
    std::size_t index = 0;
    std::uint32_t node_id = 0;
    monitor_place place;
    const std::vector<monitor_place>* layout = nullptr;
    latest_position* store = nullptr;
    pw_stream* handle = nullptr;
    spa_hook listener{};
    pw_stream_events events{};
    // Written on PipeWire's thread; read with the thread loop's lock held.
    std::string format;

    static void on_state_changed(void* data, pw_stream_state /*old*/, pw_stream_state state,
                                 const char* error) {
        auto* self = static_cast<stream*>(data);
        // Unconnected under way, with the listener still on: PipeWire itself went away.
        if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED) {
            self->store->fail("GNOME の画面共有のストリームが途切れました（" +
                              std::string(error != nullptr ? error : "") + "）");
        }
    }

    static void on_param_changed(void* data, std::uint32_t id, const spa_pod* param) {
        auto* self = static_cast<stream*>(data);
        if (id != SPA_PARAM_Format || param == nullptr) {
            return;
        }
        spa_video_info_raw info{};
        if (spa_format_video_raw_parse(param, &info) >= 0) {
            self->format = std::to_string(info.size.width) + "x" +
                           std::to_string(info.size.height) + " max " +
                           std::to_string(info.max_framerate.num) + "/" +
                           std::to_string(info.max_framerate.denom) + " fps";
        }
        std::array<std::uint8_t, 1024> buffer{};
        spa_pod_builder b{};
        spa_pod_builder_init(&b, buffer.data(), buffer.size());
        // The buffers are left to mutter: with fewer than it offers, it finds none free at
        // times and drops the pointer's last motion without sending it later.
        std::array params{cursor_meta_request(b)};
        pw_stream_update_params(self->handle, params.data(), params.size());
    }

    static void on_process(void* data) {
        auto* self = static_cast<stream*>(data);
        // In the order sent, so that the last one's position stays.
        while (pw_buffer* b = pw_stream_dequeue_buffer(self->handle)) {
            self->read_cursor(b);
            pw_stream_queue_buffer(self->handle, b);
        }
    }

    void read_cursor(pw_buffer* b) const {
        const auto* cursor = static_cast<const spa_meta_cursor*>(
            spa_buffer_find_meta_data(b->buffer, SPA_META_Cursor, sizeof(spa_meta_cursor)));
        try {
            store->update(index, pointer_in_layout(cursor, place, *layout));
        } catch (const std::runtime_error& e) {
            // No later position makes the readings true again: the run ends with why.
            store->fail(e.what());
        }
    }
};

namespace {

class loop_lock {
public:
    explicit loop_lock(pw_thread_loop* loop)
        : loop_(loop) {
        pw_thread_loop_lock(loop_);
    }
    ~loop_lock() { pw_thread_loop_unlock(loop_); }
    loop_lock(const loop_lock&) = delete;
    loop_lock& operator=(const loop_lock&) = delete;

private:
    pw_thread_loop* loop_;
};

} // namespace

pipewire_cursor_streams::pipewire_cursor_streams(const std::vector<source>& sources,
                                                 latest_position& store,
                                                 std::uint32_t frames_per_second)
    : store_(store)
    , max_frames_per_second_(frames_per_second) {
    for (const source& s : sources) {
        layout_.push_back(s.place);
    }
    std::call_once(pipewire_initialized, [] { pw_init(nullptr, nullptr); });
    last_read_ = steady_now_ns();
    store_.expect(sources.size());
    try {
        connect(sources);
    } catch (...) {
        close();
        throw;
    }
}

void pipewire_cursor_streams::connect(const std::vector<source>& sources) {
    loop_ = pw_thread_loop_new("mouse-coords-cursor", nullptr);
    if (loop_ == nullptr) {
        throw std::runtime_error("PipeWire の処理スレッドを作れません");
    }
    context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
    if (context_ == nullptr || pw_thread_loop_start(loop_) < 0) {
        throw std::runtime_error("PipeWire を使う準備ができません");
    }
    const loop_lock lock(loop_);
    core_ = pw_context_connect(context_, nullptr, 0);
    if (core_ == nullptr) {
        throw std::runtime_error("PipeWire に接続できません");
    }
    core_watch_ = std::make_unique<core_watch>();
    core_watch_->events.version = PW_VERSION_CORE_EVENTS;
    core_watch_->events.error = &on_core_error;
    __extension__ pw_core_add_listener(core_, &core_watch_->listener, &core_watch_->events, this);
    registry_ = std::make_unique<registry_watch>();
    registry_->proxy = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
    if (registry_->proxy == nullptr) {
        throw std::runtime_error("PipeWire に接続できません");
    }
    registry_->events.version = PW_VERSION_REGISTRY_EVENTS;
    registry_->events.global = &on_global_added;
    registry_->events.global_remove = &on_global_removed;
    // The statement expressions of SPA's method macros are a GNU extension.
    __extension__ pw_registry_add_listener(registry_->proxy, &registry_->listener,
                                           &registry_->events, this);
    for (const source& s : sources) {
        auto st = std::make_unique<stream>();
        st->index = streams_.size();
        st->node_id = s.node_id;
        st->place = s.place;
        st->layout = &layout_;
        st->store = &store_;
        st->events.version = PW_VERSION_STREAM_EVENTS;
        st->events.state_changed = &stream::on_state_changed;
        st->events.param_changed = &stream::on_param_changed;
        st->events.process = &stream::on_process;
        st->handle =
            pw_stream_new(core_, "mouse-coords pointer",
                          pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                            "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
        if (st->handle == nullptr) {
            throw std::runtime_error("PipeWire のストリームを作れません");
        }
        pw_stream_add_listener(st->handle, &st->listener, &st->events, st.get());
        streams_.push_back(std::move(st));
        std::array<std::uint8_t, 1024> buffer{};
        spa_pod_builder b{};
        spa_pod_builder_init(&b, buffer.data(), buffer.size());
        std::array params{format_request(b, max_frames_per_second_)};
        if (pw_stream_connect(streams_.back()->handle, PW_DIRECTION_INPUT, s.node_id,
                              PW_STREAM_FLAG_AUTOCONNECT, params.data(), params.size()) < 0) {
            throw std::runtime_error("GNOME の画面共有のストリームに接続できません");
        }
    }
    // The statement expressions of SPA's method macros are a GNU extension.
    idle_check_ =
        __extension__ pw_loop_add_timer(pw_thread_loop_get_loop(loop_), &on_idle_check, this);
    if (idle_check_ == nullptr) {
        throw std::runtime_error("PipeWire の処理スレッドを作れません");
    }
    timespec first = idle_check_interval;
    timespec interval = idle_check_interval;
    __extension__ pw_loop_update_timer(pw_thread_loop_get_loop(loop_), idle_check_, &first,
                                       &interval, false);
}

// A reading stores the time, then looks whether the streams run; the check pauses them, then
// looks at the time again. With both in one order of the atomics, either the reading sees the
// pause coming and restarts them, or the check sees the reading and takes the pause back.
void pipewire_cursor_streams::keep_running() {
    last_read_ = steady_now_ns();
    if (is_running_) {
        return;
    }
    // The check runs with the loop's lock held: it can't pause them again until they run.
    const loop_lock lock(loop_);
    if (is_running_.exchange(true)) {
        return; // the check took its pause back meanwhile
    }
    store_.expect(streams_.size());
    for (const auto& st : streams_) {
        pw_stream_set_active(st->handle, true);
    }
}

// A stream connects to the node mutter named, and PipeWire's session manager links it; one
// that linked it to another node (the node gone meanwhile, and a camera the default instead)
// would feed it frames no pointer's position comes with. A link is told by the nodes at its
// ends, where the stream's own node is known by then.
void pipewire_cursor_streams::on_global_added(void* data, std::uint32_t /*id*/,
                                              std::uint32_t /*permissions*/, const char* type,
                                              std::uint32_t /*version*/, const spa_dict* props) {
    if (props == nullptr || type == nullptr || std::strcmp(type, PW_TYPE_INTERFACE_Link) != 0) {
        return;
    }
    const char* input = spa_dict_lookup(props, PW_KEY_LINK_INPUT_NODE);
    const char* output = spa_dict_lookup(props, PW_KEY_LINK_OUTPUT_NODE);
    if (input == nullptr || output == nullptr) {
        return;
    }
    auto* self = static_cast<pipewire_cursor_streams*>(data);
    for (const auto& st : self->streams_) {
        const std::uint32_t own = pw_stream_get_node_id(st->handle);
        if (own != SPA_ID_INVALID && std::to_string(own) == input &&
            std::to_string(st->node_id) != output) {
            self->store_.fail("PipeWire が GNOME の画面共有のストリームを別のノード（" +
                              std::string(output) + "）につなぎました");
        }
    }
}

void pipewire_cursor_streams::on_global_removed(void* data, std::uint32_t id) {
    auto* self = static_cast<pipewire_cursor_streams*>(data);
    for (const auto& st : self->streams_) {
        if (st->node_id == id) {
            self->store_.fail("GNOME の画面共有が終了しました");
        }
    }
}

void pipewire_cursor_streams::on_core_error(void* data, std::uint32_t id, int /*seq*/, int /*res*/,
                                            const char* message) {
    // An error of the connection itself (PipeWire restarted, or gone): no buffer will come,
    // and the latest position would go stale.
    if (id == PW_ID_CORE) {
        static_cast<pipewire_cursor_streams*>(data)->store_.fail(
            "PipeWire との接続が切れました（" + std::string(message != nullptr ? message : "") +
            "）");
    }
}

void pipewire_cursor_streams::on_idle_check(void* data, std::uint64_t /*expirations*/) {
    auto* self = static_cast<pipewire_cursor_streams*>(data);
    const auto is_unread = [self] {
        return steady_now_ns() - self->last_read_ >
               std::chrono::duration_cast<std::chrono::nanoseconds>(pause_after).count();
    };
    if (!self->is_running_ || !is_unread()) {
        return;
    }
    self->is_running_ = false;
    if (!is_unread()) {
        self->is_running_ = true;
        return;
    }
    for (const auto& st : self->streams_) {
        pw_stream_set_active(st->handle, false);
    }
}

pipewire_cursor_streams::~pipewire_cursor_streams() {
    close();
}

void pipewire_cursor_streams::close() noexcept {
    // After the thread has stopped no callback runs, and the rest can go in any order.
    if (loop_ != nullptr) {
        pw_thread_loop_stop(loop_);
    }
    if (idle_check_ != nullptr) {
        __extension__ pw_loop_destroy_source(pw_thread_loop_get_loop(loop_), idle_check_);
        idle_check_ = nullptr;
    }
    for (const auto& st : streams_) {
        spa_hook_remove(&st->listener);
        pw_stream_destroy(st->handle);
    }
    streams_.clear();
    if (registry_ && registry_->proxy != nullptr) {
        spa_hook_remove(&registry_->listener);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_->proxy));
    }
    registry_.reset();
    if (core_watch_) {
        spa_hook_remove(&core_watch_->listener);
        core_watch_.reset();
    }
    if (core_ != nullptr) {
        pw_core_disconnect(core_);
        core_ = nullptr;
    }
    if (context_ != nullptr) {
        pw_context_destroy(context_);
        context_ = nullptr;
    }
    if (loop_ != nullptr) {
        pw_thread_loop_destroy(loop_);
        loop_ = nullptr;
    }
}

std::vector<std::string> pipewire_cursor_streams::formats() const {
    std::vector<std::string> result;
    pw_thread_loop_lock(loop_);
    result.reserve(streams_.size());
    for (const auto& st : streams_) {
        result.push_back(st->format);
    }
    pw_thread_loop_unlock(loop_);
    return result;
}

} // namespace wayland
