#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "sampling/pointer_reader.hpp"
#include "wayland/client/output_place.hpp"

struct wl_buffer;
struct wl_display;
struct wl_output;
struct wl_surface;
struct wp_viewport;
struct zwlr_layer_surface_v1;

namespace wayland {

class compositor_globals;

// A transparent surface on an output's overlay layer, made and configured ahead of the reading
// that shows it. It takes no keyboard focus, and it covers the whole output, panels included.
class overlay_surface {
public:
    overlay_surface(compositor_globals& globals, wl_output* output);
    ~overlay_surface();
    overlay_surface(const overlay_surface&) = delete;
    overlay_surface& operator=(const overlay_surface&) = delete;

    // Configured by the compositor, and not closed.
    [[nodiscard]] bool is_ready() const { return serial_ != 0 && !is_closed_; }
    // Maps it with buffer stretched over the output; hide() unmaps it and gives its role up.
    void show(wl_buffer* buffer, compositor_globals& globals);
    void hide();
    [[nodiscard]] wl_surface* surface() const { return surface_; }

    void configure(std::uint32_t serial, std::uint32_t width, std::uint32_t height);
    void close() { is_closed_ = true; }

private:
    wl_surface* surface_ = nullptr;
    zwlr_layer_surface_v1* layer_ = nullptr;
    wp_viewport* viewport_ = nullptr;
    std::uint32_t serial_ = 0;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    bool is_closed_ = false;
};

// Finds the pointer where the compositor tells no client where it is but the client whose
// surface it is over: an overlay is mapped on every output and unmapped again, in one batch of
// requests that the compositor handles as one, so that no input event of the user's comes
// between the two and none can reach the overlay. Where the compositor gives the pointer to a
// surface only as the pointer moves (sway), a virtual pointer moves it by nothing after each
// step. The program under the pointer sees it leave and come back, and nothing is ever drawn.
class overlay_probe {
public:
    explicit overlay_probe(compositor_globals& globals);
    ~overlay_probe();
    overlay_probe(const overlay_probe&) = delete;
    overlay_probe& operator=(const overlay_probe&) = delete;

    // Where the pointer is in the layout; none where no overlay was entered (a button held
    // down, a menu open, the session locked). Makes its own round trips on display.
    [[nodiscard]] std::optional<sampling::position> find_pointer(wl_display* display);

private:
    void make_ready(wl_display* display);

    compositor_globals& globals_;
    wl_buffer* buffer_ = nullptr; // one transparent pixel
};

} // namespace wayland
