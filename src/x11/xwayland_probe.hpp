#pragma once

#include <cstdint>

struct xcb_connection_t;

namespace x11 {

// What the X server itself says of where it runs.
enum class server_kind {
    plain,    // a server of its own (Xorg, Xvfb): it sees the pointer everywhere
    xwayland, // a Wayland compositor's X server: it sees the pointer only over X11 windows
    unknown,  // neither RandR nor XInput answered, nor was the XWAYLAND extension there
};

// Asks the X server over the caller's connection, about the screen of root, for the XWAYLAND
// extension (Xwayland 23.1 and later), then through RandR (older XWayland names its outputs
// XWAYLAND0, XWAYLAND1, ...) and XInput (its pointer is xwayland-pointer:N).
server_kind probe_server(xcb_connection_t* connection, std::uint32_t root);

} // namespace x11
