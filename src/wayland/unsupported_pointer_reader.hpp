#pragma once

#include <string>

#include "sampling/pointer_reader.hpp"

namespace wayland {

// The reader of a Wayland desktop that lets no ordinary program read the pointer (sway and
// the other wlroots compositors, weston, ...). Its X server knows the pointer only over X11
// windows, so every reading fails rather than report a stale position.
class unsupported_pointer_reader final : public sampling::pointer_reader {
public:
    // desktop: the name the user knows it by; empty when unknown.
    explicit unsupported_pointer_reader(const std::string& desktop);

    sampling::position read_position() override;

private:
    std::string description_;
};

} // namespace wayland
