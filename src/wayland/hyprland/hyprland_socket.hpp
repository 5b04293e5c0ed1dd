#pragma once

#include <string>

namespace wayland {

// Where Hyprland's request socket is: under $XDG_RUNTIME_DIR/hypr/ since Hyprland 0.40,
// under /tmp/hypr/ before. Empty for a signature that isn't a plain name.
[[nodiscard]] std::string hyprland_socket_path(const std::string& signature,
                                               const std::string& runtime_dir);

} // namespace wayland
