#pragma once

#include <vector>

#include "wayland/mutter/monitor_place.hpp"

class QDBusMessage;

namespace wayland {

// The monitors of mutter's answer to GetCurrentState (org.gnome.Mutter.DisplayConfig), each
// at its place in the layout, with its size there and how its stream's pixels map onto it.
// Mirrored monitors share a logical monitor, and the first one stands for it. Throws
// std::runtime_error with a Japanese description where the answer lists no monitor, or isn't
// one.
[[nodiscard]] std::vector<monitor_place> monitor_places(const QDBusMessage& current_state);

} // namespace wayland
