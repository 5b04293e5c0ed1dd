#pragma once

#include <memory>
#include <optional>
#include <string>

#include "sampling/pointer_reader.hpp"

struct wl_display;

namespace wayland {

// The compositor's outputs and the seat's pointer as one connection sees them, with a cursor
// capture session (ext-image-copy-capture-v1) for each output: the compositor tells each
// session where the pointer's hotspot is while the cursor is over its output. Outputs that come
// and go, and a pointer that the seat gains or loses, are followed as the compositor announces
// them; nothing here waits: the owner of the connection dispatches its events.
class cursor_capture_outputs {
public:
    // Asks for the compositor's globals; they are bound as its answer is dispatched.
    explicit cursor_capture_outputs(wl_display* display);
    // Destroys every proxy made here; the connection stays the caller's.
    ~cursor_capture_outputs();
    cursor_capture_outputs(const cursor_capture_outputs&) = delete;
    cursor_capture_outputs& operator=(const cursor_capture_outputs&) = delete;

    // The name of a protocol global that readings need and the compositor doesn't offer; empty
    // when it offers them all. A seat isn't among them: one may come later.
    [[nodiscard]] std::string missing_global() const;
    [[nodiscard]] bool has_pointer() const;
    // Where the pointer's hotspot is in the layout, logical pixels; none while the cursor is
    // over no output, or hidden.
    [[nodiscard]] std::optional<sampling::position> pointer_position() const;

    struct state;

private:
    std::unique_ptr<state> state_;
};

} // namespace wayland
