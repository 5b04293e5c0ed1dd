#pragma once

#include <string>

namespace wayland {

// Why no reading can be had on a Wayland desktop that lets no ordinary program read the
// pointer: one that offers neither cursor capture sessions nor what an overlay needs, and has
// no reader of its own (weston, ...). Its X server knows the pointer only over X11 windows.
// desktop: the name the user knows it by; empty when unknown.
[[nodiscard]] std::string unsupported_description(const std::string& desktop);

} // namespace wayland
