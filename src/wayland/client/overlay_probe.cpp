/*
 * Finds the pointer by covering the outputs with transparent surfaces for a moment and seeing
 * which of them the compositor reports as the pointer's focus. Each overlay is created unmapped
 * and needs a configure event before it can be shown, so a set is prepared ahead of the reading
 * that uses it. A reading takes that set, sends show and hide together, creates the next set and
 * makes one round trip, which brings back both the focus and the new sizes. The focus point,
 * relative to an overlay, is then translated through the place of the output it covered.
 */
#include "overlay_probe.hpp"

#include <algorithm>
#include <ctime>
#include <stdexcept>

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include "viewporter-client-protocol.h"
#include "wayland/client/compositor_globals.hpp"
#include "wayland/client/layer_shell_protocol.hpp"
#include "wayland/client/wayland_calls.hpp"
#include "wayland/layout_box.hpp"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace wayland {
namespace {

void handle_configure(void* data, zwlr_layer_surface_v1*, std::uint32_t serial,
                      std::uint32_t width, std::uint32_t height) {
    static_cast<overlay_surface*>(data)->configure(serial, width, height);
}

void handle_closed(void* data, zwlr_layer_surface_v1*) {
    static_cast<overlay_surface*>(data)->close();
}

const zwlr_layer_surface_v1_listener layer_listener = {handle_configure, handle_closed};

// One fully transparent pixel, which a viewport stretches over a whole output.
wl_buffer* make_transparent_pixel(wl_shm* shm) {
    const int fd = memfd_create("mouse-coords-overlay", MFD_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    constexpr std::int32_t stride = 4;
    wl_buffer* buffer = nullptr;
    // A new memfd reads as zeros once it has a size, and four zero bytes are one ARGB pixel with
    // no alpha. If sizing fails, the null buffer makes find_pointer() throw.
    if (ftruncate(fd, stride) == 0) {
        wl_shm_pool* pool = wl_shm_create_pool(shm, fd, stride);
        buffer = wl_shm_pool_create_buffer(pool, 0, 1, 1, stride, WL_SHM_FORMAT_ARGB8888);
        // The buffer keeps the pool's memory alive, and the request carries its own duplicate of
        // the descriptor, so both the pool and fd can go at once.
        wl_shm_pool_destroy(pool);
    }
    close(fd);
    return buffer;
}

// The time of an input event, in the milliseconds of the monotonic clock that the compositor
// stamps its own events with.
std::uint32_t event_time() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The cast wraps about every 49.7 days, as the protocol's 32-bit times do. At 5 s and
    // 250,000,000 ns the result is 5250.
    return static_cast<std::uint32_t>(now.tv_sec * 1000 + now.tv_nsec / 1'000'000);
}

// Rounds down where plain division rounds toward zero, so a point left of or above the corner
// keeps its own pixel: -600 / 256 is -2 with a remainder, which gives -3.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

} // namespace

overlay_surface::overlay_surface(compositor_globals& globals, wl_output* output)
    : surface_(wl_compositor_create_surface(globals.compositor()))
    , layer_(zwlr_layer_shell_v1_get_layer_surface(globals.layer_shell(), surface_, output,
                                                   ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY,
                                                   "mouse-coords")) {
    zwlr_layer_surface_v1_add_listener(layer_, &layer_listener, this);
    zwlr_layer_surface_v1_set_anchor(
        layer_, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM |
                    ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT | ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
    // Over panels too, which an exclusive zone of theirs would otherwise keep it off.
    zwlr_layer_surface_v1_set_exclusive_zone(layer_, -1);
    zwlr_layer_surface_v1_set_keyboard_interactivity(layer_, 0);
    // Unmapped, this asks the compositor for a size only.
    wl_surface_commit(surface_);
}

// The layer object goes before the surface it gives a role to. After hide() it is already gone,
// and the viewport exists only if show() ran.
overlay_surface::~overlay_surface() {
    if (layer_ != nullptr) {
        zwlr_layer_surface_v1_destroy(layer_);
    }
    if (viewport_ != nullptr) {
        wp_viewport_destroy(viewport_);
    }
    wl_surface_destroy(surface_);
}

void overlay_surface::configure(std::uint32_t serial, std::uint32_t width, std::uint32_t height) {
    serial_ = serial;
    width_ = width;
    height_ = height;
}

void overlay_surface::show(wl_buffer* buffer, compositor_globals& globals) {
    // The configure must be acknowledged before the commit that attaches a buffer; layer-shell
    // treats the other order as a protocol error.
    zwlr_layer_surface_v1_ack_configure(layer_, serial_);
    viewport_ = wp_viewporter_get_viewport(globals.viewporter(), surface_);
    wp_viewport_set_destination(viewport_, static_cast<std::int32_t>(width_),
                                static_cast<std::int32_t>(height_));
    wl_surface_attach(surface_, buffer, 0, 0);
    wl_surface_commit(surface_);
}

// Detaching the buffer unmaps the surface. The null pointer keeps the destructor from destroying
// the layer object a second time.
void overlay_surface::hide() {
    wl_surface_attach(surface_, nullptr, 0, 0);
    wl_surface_commit(surface_);
    zwlr_layer_surface_v1_destroy(layer_);
    layer_ = nullptr;
}

overlay_probe::overlay_probe(compositor_globals& globals)
    : globals_(globals)
    , buffer_(make_transparent_pixel(globals.shm())) {}

overlay_probe::~overlay_probe() {
    if (buffer_ != nullptr) {
        wl_buffer_destroy(buffer_);
    }
}

// Replaces overlays that are absent or not ready and waits once for all of them. When the previous
// reading's set is ready, the round trip is skipped. An output may still be unready afterwards, so
// find_pointer() checks again.
void overlay_probe::make_ready(wl_display* display) {
    bool is_waiting = false;
    for (client_output* output : globals_.outputs()) {
        if (output->overlay == nullptr || !output->overlay->is_ready()) {
            output->overlay = std::make_unique<overlay_surface>(globals_, output->output);
            is_waiting = true;
        }
    }
    if (is_waiting) {
        roundtrip(display);
    }
}

std::optional<sampling::position> overlay_probe::find_pointer(wl_display* display) {
    if (buffer_ == nullptr) {
        throw std::runtime_error(compositor_name + "に渡す画面を作れません");
    }
    make_ready(display);

    struct shown {
        std::unique_ptr<overlay_surface> overlay;
        output_place place;
    };
    std::vector<shown> overlays;
    for (client_output* output : globals_.outputs()) {
        // The place is copied now because the round trip below may dispatch changes to the
        // outputs, while the answer refers to the layout the overlay was shown in.
        const output_place place = globals_.place_of(*output);
        if (output->overlay != nullptr && output->overlay->is_ready() && place.width > 0 &&
            place.height > 0) {
            overlays.push_back({std::move(output->overlay), place});
        }
    }
    if (overlays.empty()) {
        return std::nullopt;
    }

    // One batch: nothing the compositor does for anyone else comes between its requests, so
    // none of it may be sent ahead of them or split from them by a full buffer.
    if (wl_display_flush(display) < 0) {
        throw std::runtime_error(compositor_name + "との接続が切れました");
    }
    // The focus read after the round trip must stem from this batch, not from an earlier reading.
    globals_.forget_focus();
    zwlr_virtual_pointer_v1* nudge = nullptr;
    if (!globals_.hints().refocuses_at_once) {
        nudge = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(
            globals_.virtual_pointer_manager(), globals_.seat());
    }
    // A motion of zero leaves the pointer where it is but gives the compositor an input event to
    // handle. It is sent once with the overlays up and once after they are gone, and does nothing
    // without a virtual pointer.
    const auto move_by_nothing = [nudge] {
        if (nudge != nullptr) {
            zwlr_virtual_pointer_v1_motion(nudge, event_time(), 0, 0);
            zwlr_virtual_pointer_v1_frame(nudge);
        }
    };
    for (shown& each : overlays) {
        each.overlay->show(buffer_, globals_);
    }
    move_by_nothing();
    for (shown& each : overlays) {
        each.overlay->hide();
    }
    move_by_nothing();
    if (nudge != nullptr) {
        zwlr_virtual_pointer_v1_destroy(nudge);
    }
    // The next reading's overlays, configured while this one's answer comes.
    for (client_output* output : globals_.outputs()) {
        output->overlay = std::make_unique<overlay_surface>(globals_, output->output);
    }
    roundtrip(display);

    std::optional<sampling::position> found;
    std::optional<sampling::position> off_output;
    const std::optional<pointer_focus> focus = globals_.focus();
    // The shown overlays are kept until here because the focus is matched by surface. For an
    // output at x 1920, a focus x of 25728 is 100.5 pixels, so the result is 2020.
    for (const shown& each : overlays) {
        if (focus && focus->surface == each.overlay->surface()) {
            found = each.place.surface_point_to_layout(focus->x, focus->y);
            if (!found) {
                // Reached when the point lies more than a pixel outside the output. It is kept
                // unclamped for the message: a focus x of -600 on an output at x 1920 gives 1917.
                off_output = sampling::position{
                    each.place.x + static_cast<std::int32_t>(floor_div(focus->x, 256)),
                    each.place.y + static_cast<std::int32_t>(floor_div(focus->y, 256))};
            }
        }
    }
    // The surfaces are destroyed and the requests flushed before a possible throw, so they don't
    // wait for the next reading.
    overlays.clear();
    wl_display_flush(display);
    if (off_output) {
        throw std::runtime_error(compositor_name + "が知らせたマウスポインターの" +
                                 off_every_output(*off_output));
    }
    // None here means that the focus was on none of the overlays shown.
    return found;
}

} // namespace wayland
