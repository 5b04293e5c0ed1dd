#pragma once

#include <chrono>
#include <string>

struct wl_display;

namespace wayland {

// The compositor as the user knows it in a message.
inline const std::string compositor_name = "Wayland コンポジター";

// A connection to the compositor at $WAYLAND_DISPLAY; null when none can be made.
class display_connection {
public:
    display_connection();
    ~display_connection();
    display_connection(const display_connection&) = delete;
    display_connection& operator=(const display_connection&) = delete;
    [[nodiscard]] wl_display* get() const { return display_; }

private:
    wl_display* display_;
};

// A compositor that doesn't answer a round trip within this time has hung; the reading fails
// instead of waiting with it.
inline constexpr auto answer_timeout = std::chrono::seconds(2);

// wl_display_roundtrip with a deadline: sends what is queued, and on return everything the
// compositor said before it answered has been dispatched. Throws std::runtime_error when the
// connection is lost or the compositor doesn't answer in time.
void roundtrip(wl_display* display, std::chrono::milliseconds timeout = answer_timeout);

} // namespace wayland
