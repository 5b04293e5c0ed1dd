#include "offered_ways.hpp"

#include <algorithm>
#include <string_view>

namespace wayland {

offered_ways ways_offered(const std::vector<std::string>& interfaces,
                          const compositor_hints& hints) {
    const auto has = [&interfaces](std::string_view name) {
        return std::find(interfaces.begin(), interfaces.end(), name) != interfaces.end();
    };
    const bool places_outputs = has("zxdg_output_manager_v1");
    return {.cursor_sessions = places_outputs && has("ext_image_copy_capture_manager_v1") &&
                               has("ext_output_image_capture_source_manager_v1"),
            .overlay = places_outputs && has("zwlr_layer_shell_v1") && has("wp_viewporter") &&
                       has("wl_compositor") && has("wl_shm") &&
                       (has("zwlr_virtual_pointer_manager_v1") || hints.refocuses_at_once),
            .kde_protocols =
                std::any_of(interfaces.begin(), interfaces.end(),
                            [](std::string_view name) { return name.starts_with("org_kde_"); })};
}

} // namespace wayland
