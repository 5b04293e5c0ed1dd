#pragma once

#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace wayland {

// What the compositor at $WAYLAND_DISPLAY says of itself to a client that asks once, at
// start-up: one connection, one round trip, nothing bound.
struct compositor_answer {
    // The interface names of the globals it offers.
    std::vector<std::string> interfaces;
    // The process that listens on its socket, as the socket's peer credentials name it; nothing
    // where the system can't name it here (a compositor in a pid namespace this one can't see).
    std::optional<pid_t> pid;
};

// Nothing where no compositor answers.
[[nodiscard]] std::optional<compositor_answer> ask_compositor();

} // namespace wayland
