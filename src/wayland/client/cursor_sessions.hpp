#pragma once

#include <optional>

#include "sampling/pointer_reader.hpp"

struct ext_image_capture_source_v1;
struct ext_image_copy_capture_cursor_session_v1;
struct ext_image_copy_capture_manager_v1;
struct ext_output_image_capture_source_manager_v1;
struct wl_output;
struct wl_pointer;

namespace wayland {

// A cursor capture session (ext-image-copy-capture-v1) on one output: the compositor tells it
// where the pointer's hotspot is while the cursor is over that output. No frame is captured.
class cursor_session {
public:
    cursor_session(ext_output_image_capture_source_manager_v1* sources,
                   ext_image_copy_capture_manager_v1* captures, wl_output* output,
                   wl_pointer* pointer);
    ~cursor_session();
    cursor_session(const cursor_session&) = delete;
    cursor_session& operator=(const cursor_session&) = delete;

    struct hotspot {
        sampling::position at; // in the compositor's count for the output
        bool is_first;         // the position the session was given as it was made
    };
    // While the cursor is over the output; none otherwise.
    [[nodiscard]] std::optional<hotspot> where() const;
    // A round trip has passed since the session was made: positions from now on follow the
    // pointer's moves.
    void settle() { is_settled_ = true; }

    void enter() { is_entered_ = true; }
    void leave() { is_entered_ = false; }
    void move_to(sampling::position at);

private:
    ext_image_capture_source_v1* source_ = nullptr;
    ext_image_copy_capture_cursor_session_v1* session_ = nullptr;
    bool is_entered_ = false;
    // wlroots and Hyprland send a position only when it differs from the last one they sent
    // the session, from (0, 0) on, and send none when the cursor enters again where it left:
    // the last position stays the session's through a leave.
    sampling::position last_{0, 0};
    bool is_settled_ = false;
    bool is_last_first_ = true;
};

} // namespace wayland
