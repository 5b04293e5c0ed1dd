/*
 * Keeps the last hotspot the compositor reported for one output, so that a reader can ask for it
 * between events. The listener passes enter, leave and position events to the session whose
 * address was registered with it. An enter or a leave only switches whether where() answers; the
 * stored position outlives both.
 */
#include "cursor_sessions.hpp"

#include <cstdint>

#include <wayland-client.h>

#include "ext-image-capture-source-v1-client-protocol.h"
#include "ext-image-copy-capture-v1-client-protocol.h"

namespace wayland {
namespace {

cursor_session& session_of(void* data) {
    return *static_cast<cursor_session*>(data);
}

void handle_enter(void* data, ext_image_copy_capture_cursor_session_v1*) {
    session_of(data).enter();
}

void handle_leave(void* data, ext_image_copy_capture_cursor_session_v1*) {
    session_of(data).leave();
}

void handle_position(void* data, ext_image_copy_capture_cursor_session_v1*, std::int32_t x,
                     std::int32_t y) {
    session_of(data).move_to({x, y});
}

void ignore_hotspot(void*, ext_image_copy_capture_cursor_session_v1*, std::int32_t, std::int32_t) {
}

const ext_image_copy_capture_cursor_session_v1_listener session_listener = {
    handle_enter, handle_leave, handle_position, ignore_hotspot};

} // namespace

cursor_session::cursor_session(ext_output_image_capture_source_manager_v1* sources,
                               ext_image_copy_capture_manager_v1* captures, wl_output* output,
                               wl_pointer* pointer)
    : source_(ext_output_image_capture_source_manager_v1_create_source(sources, output))
    , session_(ext_image_copy_capture_manager_v1_create_pointer_cursor_session(captures, source_,
                                                                               pointer)) {
    ext_image_copy_capture_cursor_session_v1_add_listener(session_, &session_listener, this);
}

// The session was created from the source, so it is destroyed first.
cursor_session::~cursor_session() {
    ext_image_copy_capture_cursor_session_v1_destroy(session_);
    ext_image_capture_source_v1_destroy(source_);
}

std::optional<cursor_session::hotspot> cursor_session::where() const {
    if (!is_entered_) {
        return std::nullopt;
    }
    return hotspot{last_, is_last_first_};
}

// The mark sticks to the position, not to the time of reading: one that arrived before settle() is
// still reported as first afterwards, until another event replaces it. With (40, 30) before
// settle() and (41, 30) after it, is_first goes from true to false.
void cursor_session::move_to(sampling::position at) {
    last_ = at;
    is_last_first_ = !is_settled_;
}

} // namespace wayland
