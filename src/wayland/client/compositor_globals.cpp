#include "compositor_globals.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

#include <wayland-client.h>

#include "ext-image-capture-source-v1-client-protocol.h"
#include "ext-image-copy-capture-v1-client-protocol.h"
#include "viewporter-client-protocol.h"
#include "wayland/client/cursor_sessions.hpp"
#include "wayland/client/layer_shell_protocol.hpp"
#include "wayland/client/overlay_probe.hpp"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"

namespace wayland {
namespace {

// The highest versions whose events the listeners below know; a compositor's newer version is
// bound at these. wl_output 3 and wl_seat 5 are the first with a release request.
constexpr std::uint32_t output_version = 3;
constexpr std::uint32_t seat_version = 5;
constexpr std::uint32_t xdg_output_manager_version = 3;

// Binding above the offered version is a protocol error, hence the smaller of the two: 4 offered
// and 3 wanted gives 3, 2 offered gives 2. An object can thus be older than wanted, and code that
// sends a later request has to check its version first. The cast is unchecked: T must be the type
// that belongs to interface.
template <typename T>
T* bind(wl_registry* registry, std::uint32_t name, const wl_interface* interface,
        std::uint32_t offered, std::uint32_t wanted) {
    return static_cast<T*>(wl_registry_bind(registry, name, interface, std::min(offered, wanted)));
}

// A compositor known by protocols of its own, and the way it counts a cursor session's
// hotspot.
std::optional<hotspot_convention> convention_of(std::string_view interface) {
    if (interface.starts_with("zcosmic_") || interface.starts_with("cosmic_")) {
        return hotspot_convention::buffer;
    }
    if (interface.starts_with("hyprland_")) {
        return hotspot_convention::logical;
    }
    // Any other interface says nothing about the convention, and the caller keeps the one it has.
    return std::nullopt;
}

} // namespace

client_output::client_output() = default;

// The session was made for this wl_output, so it goes before it. The output must have been bound:
// its version is read without a null check. Below version 3 there is no release request, and only
// the client's side of the object can be destroyed.
client_output::~client_output() {
    session.reset();
    overlay.reset();
    if (xdg_output != nullptr) {
        zxdg_output_v1_destroy(xdg_output);
    }
    if (wl_output_get_version(output) >= WL_OUTPUT_RELEASE_SINCE_VERSION) {
        wl_output_release(output);
    } else {
        wl_output_destroy(output);
    }
}

struct compositor_globals::state {
    compositor_hints hints;
    wl_registry* registry = nullptr;
    zxdg_output_manager_v1* xdg_output_manager = nullptr;
    ext_output_image_capture_source_manager_v1* source_manager = nullptr;
    ext_image_copy_capture_manager_v1* capture_manager = nullptr;
    wl_compositor* compositor = nullptr;
    wl_shm* shm = nullptr;
    wp_viewporter* viewporter = nullptr;
    zwlr_layer_shell_v1* layer_shell = nullptr;
    zwlr_virtual_pointer_manager_v1* virtual_pointer_manager = nullptr;
    hotspot_convention convention = hotspot_convention::displayed;
    std::vector<std::string> interfaces; // every global's, as announced
    wl_seat* seat = nullptr;
    // The registry's number for the seat, by which remove recognises it; it means something only
    // while seat is set.
    std::uint32_t seat_name = 0;
    wl_pointer* pointer = nullptr;
    // The last surface entered, with later motions folded in. It outlasts a leave, and is emptied
    // by forget_focus or by the loss of the pointer.
    std::optional<pointer_focus> focus;
    // Held by pointer because the output listeners keep each client_output's address, which has to
    // survive the vector's growing and erasing.
    std::vector<std::unique_ptr<client_output>> outputs;

    void complete(client_output& output);
    void take_pointer(bool has_pointer);
    void remove(std::uint32_t name);
    void add_global(std::uint32_t name, const char* interface, std::uint32_t version);
};

namespace {

// Only the transform is kept from here; the output's position and size in the layout come from the
// xdg_output events.
void handle_geometry(void* data, wl_output*, std::int32_t, std::int32_t, std::int32_t,
                     std::int32_t, std::int32_t, const char*, const char*,
                     std::int32_t transform) {
    static_cast<client_output*>(data)->place.transform = transform;
}

// A compositor may list modes that aren't in use, and those must not overwrite the current one.
void handle_mode(void* data, wl_output*, std::uint32_t flags, std::int32_t width,
                 std::int32_t height, std::int32_t) {
    if ((flags & WL_OUTPUT_MODE_CURRENT) != 0) {
        auto* output = static_cast<client_output*>(data);
        output->place.mode_width = width;
        output->place.mode_height = height;
    }
}

// Events of no interest still need a handler: libwayland aborts when one arrives whose listener
// entry is null.
void ignore_output_done(void*, wl_output*) {}
void ignore_output_scale(void*, wl_output*, std::int32_t) {}
void ignore_output_text(void*, wl_output*, const char*) {}

// The entries follow the protocol's order of events. The last two, name and description, came with
// wl_output 4 and aren't sent to an output bound at 3 or below.
const wl_output_listener output_listener = {handle_geometry,    handle_mode,
                                            ignore_output_done, ignore_output_scale,
                                            ignore_output_text, ignore_output_text};

// Sent after the xdg_output is created and again when the layout changes, so the place follows an
// output that is moved.
void handle_logical_position(void* data, zxdg_output_v1*, std::int32_t x, std::int32_t y) {
    auto* output = static_cast<client_output*>(data);
    output->place.x = x;
    output->place.y = y;
}

void handle_logical_size(void* data, zxdg_output_v1*, std::int32_t width, std::int32_t height) {
    auto* output = static_cast<client_output*>(data);
    output->place.width = width;
    output->place.height = height;
}

void ignore_xdg_done(void*, zxdg_output_v1*) {}
void ignore_xdg_text(void*, zxdg_output_v1*, const char*) {}

const zxdg_output_v1_listener xdg_output_listener = {handle_logical_position, handle_logical_size,
                                                     ignore_xdg_done, ignore_xdg_text,
                                                     ignore_xdg_text};

// Replaces the whole focus, whatever surface was there before. The coordinates are relative to the
// surface and stay in wl_fixed_t, in steps of 1/256: 640.5 is held as 163968.
void handle_pointer_enter(void* data, wl_pointer*, std::uint32_t, wl_surface* surface,
                          wl_fixed_t x, wl_fixed_t y) {
    static_cast<compositor_globals::state*>(data)->focus = pointer_focus{surface, x, y};
}

void handle_pointer_motion(void* data, wl_pointer*, std::uint32_t, wl_fixed_t x, wl_fixed_t y) {
    auto& focus = static_cast<compositor_globals::state*>(data)->focus;
    // Motion alone never creates a focus: after forget_focus, motions are dropped until the next
    // enter names a surface.
    if (focus) {
        focus->x = x;
        focus->y = y;
    }
}

// What the pointer did on a surface it left stays known: the surface is gone by then.
void ignore_pointer_leave(void*, wl_pointer*, std::uint32_t, wl_surface*) {}
void ignore_button(void*, wl_pointer*, std::uint32_t, std::uint32_t, std::uint32_t,
                   std::uint32_t) {}
void ignore_axis(void*, wl_pointer*, std::uint32_t, std::uint32_t, wl_fixed_t) {}
void ignore_frame(void*, wl_pointer*) {}
void ignore_axis_source(void*, wl_pointer*, std::uint32_t) {}
void ignore_axis_stop(void*, wl_pointer*, std::uint32_t, std::uint32_t) {}
void ignore_axis_discrete(void*, wl_pointer*, std::uint32_t, std::int32_t) {}

// The events of wl_pointer 5, which the seat is bound at; libwayland's listener grows with
// later versions' events, which a compositor sends no client bound at 5.
const wl_pointer_listener& pointer_listener() {
    static const wl_pointer_listener listener = [] {
        // Zeroed first and then filled by name, so entries that a newer libwayland adds are null
        // and the order of its fields doesn't matter.
        wl_pointer_listener events{};
        events.enter = handle_pointer_enter;
        events.leave = ignore_pointer_leave;
        events.motion = handle_pointer_motion;
        events.button = ignore_button;
        events.axis = ignore_axis;
        events.frame = ignore_frame;
        events.axis_source = ignore_axis_source;
        events.axis_stop = ignore_axis_stop;
        events.axis_discrete = ignore_axis_discrete;
        return events;
    }();
    return listener;
}

// Arrives once the seat is bound and again at each change. The same answer twice is harmless, as
// take_pointer compares it with the pointer it holds.
void handle_capabilities(void* data, wl_seat*, std::uint32_t capabilities) {
    static_cast<compositor_globals::state*>(data)->take_pointer(
        (capabilities & WL_SEAT_CAPABILITY_POINTER) != 0);
}

void ignore_seat_name(void*, wl_seat*, const char*) {}

const wl_seat_listener seat_listener = {handle_capabilities, ignore_seat_name};

void handle_global(void* data, wl_registry*, std::uint32_t name, const char* interface,
                   std::uint32_t version) {
    static_cast<compositor_globals::state*>(data)->add_global(name, interface, version);
}

void handle_global_remove(void* data, wl_registry*, std::uint32_t name) {
    static_cast<compositor_globals::state*>(data)->remove(name);
}

const wl_registry_listener registry_listener = {handle_global, handle_global_remove};

} // namespace

// Globals come in any order, and the pointer may come later still: each step is taken as soon
// as what it needs is there.
void compositor_globals::state::complete(client_output& output) {
    // Each step is guarded by its own null check, so complete can be called after any change, any
    // number of times, without making a second object.
    if (output.xdg_output == nullptr && xdg_output_manager != nullptr) {
        output.xdg_output =
            zxdg_output_manager_v1_get_xdg_output(xdg_output_manager, output.output);
        // The listener keeps the output's address; the destructor of client_output destroys the
        // xdg_output, so no event reaches an output that is gone.
        zxdg_output_v1_add_listener(output.xdg_output, &xdg_output_listener, &output);
    }
    // The session needs both managers and the pointer. One that take_pointer dropped is made anew
    // here when the seat has a pointer again.
    if (output.session == nullptr && source_manager != nullptr && capture_manager != nullptr &&
        pointer != nullptr) {
        output.session = std::make_unique<cursor_session>(source_manager, capture_manager,
                                                          output.output, pointer);
    }
}

// Acts only on a change: a gained pointer is fetched from the seat, which must be bound by then,
// and a lost one is given up after the sessions made with it.
void compositor_globals::state::take_pointer(bool has_pointer) {
    if (has_pointer && pointer == nullptr) {
        pointer = wl_seat_get_pointer(seat);
        wl_pointer_add_listener(pointer, &pointer_listener(), this);
    } else if (!has_pointer && pointer != nullptr) {
        // A session made with a pointer the seat no longer has would stay silent.
        for (const auto& output : outputs) {
            output->session.reset();
        }
        if (wl_pointer_get_version(pointer) >= WL_POINTER_RELEASE_SINCE_VERSION) {
            wl_pointer_release(pointer);
        } else {
            wl_pointer_destroy(pointer);
        }
        // Cleared before the loop below, or complete would make new sessions with the pointer just
        // released. The focus goes too, as it was learned through that pointer.
        pointer = nullptr;
        focus.reset();
    }
    for (const auto& output : outputs) {
        complete(*output);
    }
}

void compositor_globals::state::add_global(std::uint32_t name, const char* interface,
                                           std::uint32_t version) {
    const auto is = [interface](const wl_interface& known) {
        return std::strcmp(interface, known.name) == 0;
    };
    if (const auto convention_here = convention_of(interface)) {
        convention = *convention_here;
    }
    interfaces.emplace_back(interface);
    if (is(wl_output_interface)) {
        auto output = std::make_unique<client_output>();
        output->name = name;
        output->output =
            bind<wl_output>(registry, name, &wl_output_interface, version, output_version);
        wl_output_add_listener(output->output, &output_listener, output.get());
        outputs.push_back(std::move(output));
    } else if (is(wl_seat_interface) && seat == nullptr) {
        // The first seat is the user's own; a second one is another person's.
        seat = bind<wl_seat>(registry, name, &wl_seat_interface, version, seat_version);
        seat_name = name;
        wl_seat_add_listener(seat, &seat_listener, this);
    } else if (is(zxdg_output_manager_v1_interface) && xdg_output_manager == nullptr) {
        xdg_output_manager =
            bind<zxdg_output_manager_v1>(registry, name, &zxdg_output_manager_v1_interface,
                                         version, xdg_output_manager_version);
    } else if (is(ext_output_image_capture_source_manager_v1_interface) &&
               source_manager == nullptr) {
        source_manager = bind<ext_output_image_capture_source_manager_v1>(
            registry, name, &ext_output_image_capture_source_manager_v1_interface, version, 1);
    } else if (is(ext_image_copy_capture_manager_v1_interface) && capture_manager == nullptr) {
        capture_manager = bind<ext_image_copy_capture_manager_v1>(
            registry, name, &ext_image_copy_capture_manager_v1_interface, version, 1);
    } else if (is(wl_compositor_interface) && compositor == nullptr) {
        compositor = bind<wl_compositor>(registry, name, &wl_compositor_interface, version, 4);
    } else if (is(wl_shm_interface) && shm == nullptr) {
        shm = bind<wl_shm>(registry, name, &wl_shm_interface, version, 1);
    } else if (is(wp_viewporter_interface) && viewporter == nullptr) {
        viewporter = bind<wp_viewporter>(registry, name, &wp_viewporter_interface, version, 1);
    } else if (is(zwlr_layer_shell_v1_interface) && layer_shell == nullptr) {
        layer_shell =
            bind<zwlr_layer_shell_v1>(registry, name, &zwlr_layer_shell_v1_interface, version, 3);
    } else if (is(zwlr_virtual_pointer_manager_v1_interface) &&
               virtual_pointer_manager == nullptr) {
        virtual_pointer_manager = bind<zwlr_virtual_pointer_manager_v1>(
            registry, name, &zwlr_virtual_pointer_manager_v1_interface, version, 1);
    }
    for (const auto& output : outputs) {
        complete(*output);
    }
}

// Erasing an output runs its destructor, which ends its session and overlay. Names other than
// those of the outputs and the seat change nothing here: a manager's object is kept until the
// destructor.
void compositor_globals::state::remove(std::uint32_t name) {
    std::erase_if(outputs, [name](const auto& output) { return output->name == name; });
    if (seat != nullptr && name == seat_name) {
        // The pointer came from the seat, so it and its sessions go first. With seat null
        // afterwards, add_global can take a seat announced later.
        take_pointer(false);
        if (wl_seat_get_version(seat) >= WL_SEAT_RELEASE_SINCE_VERSION) {
            wl_seat_release(seat);
        } else {
            wl_seat_destroy(seat);
        }
        seat = nullptr;
    }
}

// The display is borrowed and must stay connected longer than this object, whose destructor still
// sends requests. One round trip brings the globals; the events of the objects bound meanwhile,
// such as sizes and capabilities, need another.
compositor_globals::compositor_globals(wl_display* display, compositor_hints hints)
    : state_(std::make_unique<state>()) {
    state_->hints = hints;
    state_->registry = wl_display_get_registry(display);
    wl_registry_add_listener(state_->registry, &registry_listener, state_.get());
}

// The seat goes through remove, so sessions, pointer and seat are given up in the same order as
// when the compositor withdraws it.
compositor_globals::~compositor_globals() {
    if (state_->seat != nullptr) {
        state_->remove(state_->seat_name);
    }
    // Outputs go before the managers that their xdg_output and session were made from.
    state_->outputs.clear();
    if (state_->virtual_pointer_manager != nullptr) {
        zwlr_virtual_pointer_manager_v1_destroy(state_->virtual_pointer_manager);
    }
    if (state_->layer_shell != nullptr) {
        // Version 3 is the first with a destroy request.
        if (zwlr_layer_shell_v1_get_version(state_->layer_shell) >= 3) {
            zwlr_layer_shell_v1_destroy(state_->layer_shell);
        } else {
            // Frees the client's side only; the compositor keeps its object until the connection
            // ends.
            wl_proxy_destroy(reinterpret_cast<wl_proxy*>(state_->layer_shell));
        }
    }
    if (state_->viewporter != nullptr) {
        wp_viewporter_destroy(state_->viewporter);
    }
    if (state_->shm != nullptr) {
        wl_shm_destroy(state_->shm);
    }
    if (state_->compositor != nullptr) {
        wl_compositor_destroy(state_->compositor);
    }
    if (state_->capture_manager != nullptr) {
        ext_image_copy_capture_manager_v1_destroy(state_->capture_manager);
    }
    if (state_->source_manager != nullptr) {
        ext_output_image_capture_source_manager_v1_destroy(state_->source_manager);
    }
    if (state_->xdg_output_manager != nullptr) {
        zxdg_output_manager_v1_destroy(state_->xdg_output_manager);
    }
    wl_registry_destroy(state_->registry);
}

bool compositor_globals::offers_cursor_sessions() const {
    return ways_offered(state_->interfaces, state_->hints).cursor_sessions;
}

bool compositor_globals::offers_overlay() const {
    return ways_offered(state_->interfaces, state_->hints).overlay;
}

bool compositor_globals::is_kwin() const {
    return ways_offered(state_->interfaces, state_->hints).kde_protocols;
}

bool compositor_globals::has_pointer() const {
    return state_->pointer != nullptr;
}

const compositor_hints& compositor_globals::hints() const {
    return state_->hints;
}

// The pointers are borrowed. One is good until its output is removed, which can happen whenever
// events are dispatched, so the list should be fetched again after a dispatch rather than kept.
std::vector<client_output*> compositor_globals::outputs() {
    std::vector<client_output*> result;
    for (const auto& output : state_->outputs) {
        result.push_back(output.get());
    }
    return result;
}

// Fills in a copy and leaves the output's own place as the events set it. The convention is added
// at each call and not when the output is bound, because the global that reveals it may be
// announced after the output.
output_place compositor_globals::place_of(const client_output& output) const {
    output_place place = output.place;
    place.convention = state_->convention;
    // Under the logical convention the scale stays as the output's place has it; for the others it
    // is worked out from the place and the scales in the hints.
    if (place.convention != hotspot_convention::logical) {
        place.scale = exact_output_scale(place, state_->hints.scales);
    }
    return place;
}

// Returns a copy, so later motions don't show in it; empty until the pointer has entered one of
// this client's surfaces.
std::optional<pointer_focus> compositor_globals::focus() const {
    return state_->focus;
}

// After this, a focus that is present comes from an enter handled since the call, which lets a
// caller tell a new entry from an old one.
void compositor_globals::forget_focus() {
    state_->focus.reset();
}

// This getter and those below lend the object: it is null when the compositor hasn't offered it,
// and the caller must not destroy it, as the destructor does.
wl_compositor* compositor_globals::compositor() const {
    return state_->compositor;
}

wl_shm* compositor_globals::shm() const {
    return state_->shm;
}

wp_viewporter* compositor_globals::viewporter() const {
    return state_->viewporter;
}

zwlr_layer_shell_v1* compositor_globals::layer_shell() const {
    return state_->layer_shell;
}

zwlr_virtual_pointer_manager_v1* compositor_globals::virtual_pointer_manager() const {
    return state_->virtual_pointer_manager;
}

// Unlike the managers, the seat can become null again during a dispatch, when the compositor
// withdraws it.
wl_seat* compositor_globals::seat() const {
    return state_->seat;
}

} // namespace wayland
