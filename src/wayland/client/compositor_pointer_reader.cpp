#include "compositor_pointer_reader.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <wayland-client.h>

#include "wayland/client/cursor_sessions.hpp"
#include "wayland/client/overlay_probe.hpp"
#include "wayland/client/wayland_calls.hpp"

namespace wayland {
namespace {

using sampling::released_description;

// How long a reading through an overlay waits for a held button to be let go, and how often
// it tries again meanwhile: long enough for a click or a short drag, short enough that a
// menu left open ends the run with its reason.
constexpr auto button_patience = std::chrono::seconds(5);
constexpr auto overlay_retry = std::chrono::milliseconds(20);

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what);
}

// The layout position a session's hotspot gives: an output whose pixels hold it first, then one
// that the compositor's rounding only put it past.
std::optional<sampling::position> session_position(compositor_globals& globals) {
    for (const std::int32_t slack : {0, 1}) {
        for (client_output* output : globals.outputs()) {
            const auto hotspot =
                output->session != nullptr ? output->session->where() : std::nullopt;
            if (!hotspot) {
                continue;
            }
            const output_place place = globals.place_of(*output);
            if (auto at =
                    place.to_layout(hotspot->at.x, hotspot->at.y, slack, hotspot->is_first)) {
                return at;
            }
        }
    }
    return std::nullopt;
}

} // namespace

struct compositor_pointer_reader::connection {
    display_connection display;
    std::unique_ptr<compositor_globals> globals;
    std::unique_ptr<overlay_probe> overlay;

    explicit connection(const compositor_hints& hints) {
        if (display.get() == nullptr) {
            fail(compositor_name + "に接続できません");
        }
        globals = std::make_unique<compositor_globals>(display.get(), hints);
        // The globals, then what the outputs and the seat say of themselves, then what the
        // sessions made from those say.
        for (int k = 0; k < 3; ++k) {
            exchange();
        }
        if (!globals->offers_cursor_sessions() && !globals->offers_overlay()) {
            fail(compositor_name +
                 "はマウスポインターの位置を知らせる機能（ext_image_copy_capture_manager_v1 か "
                 "zwlr_layer_shell_v1）を提供していません");
        }
        if (globals->offers_overlay()) {
            overlay = std::make_unique<overlay_probe>(*globals);
        }
    }

    // A round trip, after which the sessions that were there before it have been told where
    // the cursor was as they were made, and what follows is its moves.
    void exchange() {
        std::vector<cursor_session*> made_before;
        for (client_output* output : globals->outputs()) {
            if (output->session != nullptr) {
                made_before.push_back(output->session.get());
            }
        }
        roundtrip(display.get());
        for (client_output* output : globals->outputs()) {
            if (std::find(made_before.begin(), made_before.end(), output->session.get()) !=
                made_before.end()) {
                output->session->settle();
            }
        }
    }

    ~connection() {
        overlay.reset();
        globals.reset();
        // Whatever the compositor still holds for this client goes with the connection; the
        // destroy requests are flushed on a best-effort basis.
        wl_display_flush(display.get());
    }
    connection(const connection&) = delete;
    connection& operator=(const connection&) = delete;
};

compositor_pointer_reader::compositor_pointer_reader(compositor_hints hints,
                                                     std::string silent_advice)
    : hints_(hints)
    , silent_advice_(std::move(silent_advice)) {}

compositor_pointer_reader::~compositor_pointer_reader() = default;

sampling::position compositor_pointer_reader::read_position() {
    const std::lock_guard lock(mutex_);
    if (is_released_) {
        fail(released_description);
    }
    // A connection that failed goes: the next reading starts over with one of its own.
    const auto on_connection = [this](const auto& step) {
        try {
            return step();
        } catch (...) {
            connection_.reset();
            throw;
        }
    };
    on_connection([this] {
        if (connection_ == nullptr) {
            connection_ = std::make_unique<connection>(hints_);
        } else {
            connection_->exchange();
        }
    });
    if (!connection_->globals->has_pointer()) {
        fail("マウスやタッチパッドなど、マウスポインターを動かす装置がありません");
    }
    if (const auto place = session_position(*connection_->globals)) {
        return *place;
    }
    if (connection_->overlay == nullptr || connection_->globals->outputs().empty()) {
        fail("マウスポインターがどの画面の上にもないか、隠れているため、位置を読み取れません");
    }
    const auto patience_ends = std::chrono::steady_clock::now() + button_patience;
    for (;;) {
        if (const auto place = on_connection([this] {
                return connection_->overlay->find_pointer(connection_->display.get());
            })) {
            return *place;
        }
        if (is_release_asked_ || std::chrono::steady_clock::now() >= patience_ends) {
            break;
        }
        std::this_thread::sleep_for(overlay_retry);
        on_connection([this] { connection_->exchange(); });
        if (const auto place = session_position(*connection_->globals)) {
            return *place;
        }
    }
    fail(compositor_name +
         "がマウスポインターの位置を知らせませんでした（マウスのボタンが押されたままのときや、"
         "メニューが開いているときなど）" +
         silent_advice_);
}

void compositor_pointer_reader::release() noexcept {
    is_release_asked_ = true;
    const std::lock_guard lock(mutex_);
    is_released_ = true;
    connection_.reset();
}

} // namespace wayland
