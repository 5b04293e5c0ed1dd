#pragma once

#include <cstdint>

#include "sampling/pointer_reader.hpp"
#include "xwayland_probe.hpp"

struct xcb_connection_t;

namespace x11 {

// Reads the pointer over its own connection to the X server, so that the sampling thread never
// shares Qt's connection.
class xcb_pointer_reader final : public sampling::pointer_reader {
public:
    // display_name as in $DISPLAY; null means $DISPLAY itself. Throws std::runtime_error naming
    // the display when it can't connect.
    explicit xcb_pointer_reader(const char* display_name = nullptr);
    ~xcb_pointer_reader() override;
    xcb_pointer_reader(const xcb_pointer_reader&) = delete;
    xcb_pointer_reader& operator=(const xcb_pointer_reader&) = delete;

    // The position on the root window of the screen the pointer is on.
    sampling::position read_position() override;

    // What the server says of where it runs, asked over this reader's connection.
    [[nodiscard]] server_kind probe_server() const;

private:
    xcb_connection_t* connection_ = nullptr;
    std::uint32_t root_ = 0;
};

} // namespace x11
