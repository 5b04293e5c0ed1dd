#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "wayland/client/offered_ways.hpp"
#include "wayland/client/output_place.hpp"

struct wl_compositor;
struct wl_display;
struct wl_output;
struct wl_pointer;
struct wl_seat;
struct wl_shm;
struct wl_surface;
struct wp_viewporter;
struct zwlr_layer_shell_v1;
struct zwlr_virtual_pointer_manager_v1;
struct zxdg_output_v1;

namespace wayland {

class cursor_session;
class overlay_surface;

// One output of the compositor, with whatever each way of reading keeps for it.
struct client_output {
    std::uint32_t name = 0; // the global's
    wl_output* output = nullptr;
    zxdg_output_v1* xdg_output = nullptr;
    output_place place; // all but its scale and convention, which readings work out
    std::unique_ptr<cursor_session> session;
    std::unique_ptr<overlay_surface> overlay;

    client_output();
    ~client_output();
    client_output(const client_output&) = delete;
    client_output& operator=(const client_output&) = delete;
};

// Where the seat's pointer last entered one of this client's surfaces, in that surface's
// logical pixels (wl_fixed).
struct pointer_focus {
    wl_surface* surface = nullptr;
    std::int32_t x = 0;
    std::int32_t y = 0;
};

// The compositor's globals as one connection sees them: its outputs with their places in the
// layout, the seat's pointer, and the interfaces the ways of reading use. Outputs that come and
// go, and a pointer that the seat gains or loses, are followed as the compositor announces
// them; nothing here waits: the owner of the connection dispatches its events.
class compositor_globals {
public:
    // Asks for the compositor's globals; they are bound as its answer is dispatched.
    compositor_globals(wl_display* display, compositor_hints hints);
    // Destroys every proxy made here; the connection stays the caller's.
    ~compositor_globals();
    compositor_globals(const compositor_globals&) = delete;
    compositor_globals& operator=(const compositor_globals&) = delete;

    // The ways of reading its globals offer (offered_ways.hpp).
    [[nodiscard]] bool offers_cursor_sessions() const;
    [[nodiscard]] bool offers_overlay() const;
    [[nodiscard]] bool is_kwin() const;
    [[nodiscard]] bool has_pointer() const;
    [[nodiscard]] const compositor_hints& hints() const;

    // The outputs, each with its place completed by its scale and the compositor's way of
    // counting a hotspot.
    [[nodiscard]] std::vector<client_output*> outputs();
    [[nodiscard]] output_place place_of(const client_output& output) const;

    // Where the pointer last entered one of this client's surfaces since forget_focus().
    [[nodiscard]] std::optional<pointer_focus> focus() const;
    void forget_focus();

    [[nodiscard]] wl_compositor* compositor() const;
    [[nodiscard]] wl_shm* shm() const;
    [[nodiscard]] wp_viewporter* viewporter() const;
    [[nodiscard]] zwlr_layer_shell_v1* layer_shell() const;
    [[nodiscard]] zwlr_virtual_pointer_manager_v1* virtual_pointer_manager() const;
    [[nodiscard]] wl_seat* seat() const;

    struct state;

private:
    std::unique_ptr<state> state_;
};

} // namespace wayland
