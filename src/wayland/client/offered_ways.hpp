#pragma once

#include <string>
#include <vector>

#include "wayland/client/output_place.hpp"

namespace wayland {

// What the user's setup tells the reader of its compositor beyond what the compositor says.
struct compositor_hints {
    scale_grid scales = scale_grid::in_120ths;
    bool refocuses_at_once = false; // labwc and Wayfire give the pointer to a surface as it maps
                                    // and unmaps, without a motion
};

// The ways of reading the pointer that a compositor's globals offer a client of its own.
struct offered_ways {
    // Cursor capture sessions with what placing them needs (ext-image-copy-capture-v1, its
    // output sources and xdg_output).
    bool cursor_sessions = false;
    // What an overlay needs to be told where the pointer is (wlr-layer-shell, wp_viewporter,
    // wl_compositor and wl_shm, and the virtual pointer that moves it by nothing where the
    // compositor refocuses only on motion), and xdg_output to place it.
    bool overlay = false;
    // KDE's own protocols: KWin, which has a reader of its own.
    bool kde_protocols = false;
};

// The ways that globals of these interface names offer. The one rule, for the question asked
// at start-up (by name alone) and for the reader's own connection (whose globals it binds).
[[nodiscard]] offered_ways ways_offered(const std::vector<std::string>& interfaces,
                                        const compositor_hints& hints);

} // namespace wayland
