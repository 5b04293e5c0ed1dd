/*
 * Turns the compositor's events into one answer: where the pointer's hotspot lies in the global
 * layout. Registry events bind the outputs, one seat and three managers; every such arrival, and
 * every capabilities event of the seat, runs complete() over the outputs, which creates whatever
 * proxies have become possible. Listeners then write each output's geometry and its session's
 * hotspot into its capture_output, and pointer_position() reads those records without asking the
 * compositor. All of it is plain state shared through raw listener pointers, so events must be
 * dispatched before a query can see anything, and on a thread that doesn't run alongside one.
 */
#include "cursor_capture_outputs.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include <wayland-client.h>

#include "ext-image-capture-source-v1-client-protocol.h"
#include "ext-image-copy-capture-v1-client-protocol.h"
#include "wayland/client/capture_output_place.hpp"
#include "xdg-output-unstable-v1-client-protocol.h"

namespace wayland {
namespace {

// The highest versions whose events the listeners below know; a compositor's newer version is
// bound at these. wl_output 3 and wl_seat 5 are the first with a release request.
constexpr std::uint32_t output_version = 3;
// The pointer made from the seat inherits the version bound here, which is why its release request
// is checked separately in take_pointer().
constexpr std::uint32_t seat_version = 5;
constexpr std::uint32_t xdg_output_manager_version = 3;

template <typename T>
T* bind(wl_registry* registry, std::uint32_t name, const wl_interface* interface,
        std::uint32_t offered, std::uint32_t wanted) {
    // Binding above the offered version is a protocol error that ends the connection, and binding
    // above the wanted one could bring events the listeners have no slot for. A wl_output offered
    // at 4 is bound at 3; one offered at 2 stays at 2 and so has no release request.
    return static_cast<T*>(wl_registry_bind(registry, name, interface, std::min(offered, wanted)));
}

} // namespace

// One output and the proxies derived from it. The listeners keep its raw address, so it lives
// behind a unique_ptr: the vector may reallocate or erase others without moving it.
struct capture_output {
    std::uint32_t name = 0;
    wl_output* output = nullptr;
    zxdg_output_v1* xdg_output = nullptr;
    ext_image_capture_source_v1* source = nullptr;
    ext_image_copy_capture_cursor_session_v1* session = nullptr;
    capture_output_place place;
    bool is_entered = false;
    std::optional<sampling::position> hotspot; // in the source's pixels, while entered

    // Can be called repeatedly, and complete() can open a new session afterwards because the
    // pointer is null again. The flags are cleared by hand since a destroyed session delivers no
    // leave event, and a stale hotspot would otherwise still be reported.
    void end_session() {
        if (session != nullptr) {
            ext_image_copy_capture_cursor_session_v1_destroy(session);
            session = nullptr;
        }
        is_entered = false;
        hotspot.reset();
    }

    // What was made from the output goes before the output itself. Only output is used without a
    // null check: add_global() sets it before the record joins the list.
    ~capture_output() {
        end_session();
        if (source != nullptr) {
            ext_image_capture_source_v1_destroy(source);
        }
        if (xdg_output != nullptr) {
            zxdg_output_v1_destroy(xdg_output);
        }
        if (wl_output_get_version(output) >= WL_OUTPUT_RELEASE_SINCE_VERSION) {
            wl_output_release(output);
        } else {
            wl_output_destroy(output);
        }
    }
};

// A null proxy means that its global hasn't been announced, or for the seat and pointer that it
// has gone again. The listeners of the registry and the seat hold this object's address.
struct cursor_capture_outputs::state {
    wl_registry* registry = nullptr;
    zxdg_output_manager_v1* xdg_output_manager = nullptr;
    ext_output_image_capture_source_manager_v1* source_manager = nullptr;
    ext_image_copy_capture_manager_v1* capture_manager = nullptr;
    wl_seat* seat = nullptr;
    // Means something only while seat is set; remove() checks seat first, so the initial 0 is
    // never taken for a real global.
    std::uint32_t seat_name = 0;
    wl_pointer* pointer = nullptr;
    std::vector<std::unique_ptr<capture_output>> outputs;

    void complete(capture_output& output);
    void take_pointer(bool has_pointer);
    void remove(std::uint32_t name);
    void add_global(std::uint32_t name, const char* interface, std::uint32_t version);
};

namespace {

void handle_geometry(void* data, wl_output*, std::int32_t, std::int32_t, std::int32_t,
                     std::int32_t, std::int32_t, const char*, const char*,
                     std::int32_t transform) {
    // Kept because wl_output reports its mode size without the transform applied.
    static_cast<capture_output*>(data)->place.transform = transform;
}

void handle_mode(void* data, wl_output*, std::uint32_t flags, std::int32_t width,
                 std::int32_t height, std::int32_t) {
    // An output may list modes it isn't using. Flags of 3 (current and preferred) pass this test,
    // since 3 & 1 is 1; flags of 2 (preferred only) give 0 and leave the stored size alone.
    if ((flags & WL_OUTPUT_MODE_CURRENT) != 0) {
        auto* output = static_cast<capture_output*>(data);
        output->place.mode_width = width;
        output->place.mode_height = height;
    }
}

// libwayland aborts when an event arrives for a null listener slot, so events of no interest still
// need a function.
void ignore_output_done(void*, wl_output*) {}
void ignore_output_scale(void*, wl_output*, std::int32_t) {}
void ignore_output_text(void*, wl_output*, const char*) {}

const wl_output_listener output_listener = {handle_geometry,    handle_mode,
                                            ignore_output_done, ignore_output_scale,
                                            ignore_output_text, ignore_output_text};

void handle_logical_position(void* data, zxdg_output_v1*, std::int32_t x, std::int32_t y) {
    auto* output = static_cast<capture_output*>(data);
    output->place.x = x;
    output->place.y = y;
}

void handle_logical_size(void* data, zxdg_output_v1*, std::int32_t width, std::int32_t height) {
    auto* output = static_cast<capture_output*>(data);
    output->place.width = width;
    output->place.height = height;
}

void ignore_xdg_done(void*, zxdg_output_v1*) {}
void ignore_xdg_text(void*, zxdg_output_v1*, const char*) {}

const zxdg_output_v1_listener xdg_output_listener = {handle_logical_position, handle_logical_size,
                                                     ignore_xdg_done, ignore_xdg_text,
                                                     ignore_xdg_text};

void handle_enter(void* data, ext_image_copy_capture_cursor_session_v1*) {
    static_cast<capture_output*>(data)->is_entered = true;
}

void handle_leave(void* data, ext_image_copy_capture_cursor_session_v1*) {
    auto* output = static_cast<capture_output*>(data);
    output->is_entered = false;
    // Without this, the next enter would make the old position readable again until a new position
    // event arrived.
    output->hotspot.reset();
}

void handle_position(void* data, ext_image_copy_capture_cursor_session_v1*, std::int32_t x,
                     std::int32_t y) {
    static_cast<capture_output*>(data)->hotspot = sampling::position{x, y};
}

void ignore_hotspot(void*, ext_image_copy_capture_cursor_session_v1*, std::int32_t, std::int32_t) {
}

// Slots follow the protocol's order of events. Position and hotspot have the same signature, as do
// enter and leave, so the compiler wouldn't notice a swap.
const ext_image_copy_capture_cursor_session_v1_listener session_listener = {
    handle_enter, handle_leave, handle_position, ignore_hotspot};

void handle_capabilities(void* data, wl_seat*, std::uint32_t capabilities) {
    static_cast<cursor_capture_outputs::state*>(data)->take_pointer(
        (capabilities & WL_SEAT_CAPABILITY_POINTER) != 0);
}

void ignore_seat_name(void*, wl_seat*, const char*) {}

const wl_seat_listener seat_listener = {handle_capabilities, ignore_seat_name};

void handle_global(void* data, wl_registry*, std::uint32_t name, const char* interface,
                   std::uint32_t version) {
    static_cast<cursor_capture_outputs::state*>(data)->add_global(name, interface, version);
}

void handle_global_remove(void* data, wl_registry*, std::uint32_t name) {
    static_cast<cursor_capture_outputs::state*>(data)->remove(name);
}

const wl_registry_listener registry_listener = {handle_global, handle_global_remove};

} // namespace

// Globals come in any order, and the pointer may come later still: each step is taken as soon
// as what it needs is there.
void cursor_capture_outputs::state::complete(capture_output& output) {
    // The null checks make repeated calls harmless: each proxy is created once. The source comes
    // before the session within the same call, because the session is made from it.
    if (output.xdg_output == nullptr && xdg_output_manager != nullptr) {
        output.xdg_output =
            zxdg_output_manager_v1_get_xdg_output(xdg_output_manager, output.output);
        zxdg_output_v1_add_listener(output.xdg_output, &xdg_output_listener, &output);
    }
    if (output.source == nullptr && source_manager != nullptr) {
        output.source = ext_output_image_capture_source_manager_v1_create_source(source_manager,
                                                                                 output.output);
    }
    if (output.session == nullptr && output.source != nullptr && capture_manager != nullptr &&
        pointer != nullptr) {
        output.session = ext_image_copy_capture_manager_v1_create_pointer_cursor_session(
            capture_manager, output.source, pointer);
        ext_image_copy_capture_cursor_session_v1_add_listener(output.session, &session_listener,
                                                              &output);
    }
}

// Brings the pointer in line with the seat's capabilities. An event that repeats the known state
// takes neither branch, and the loop at the end then finds nothing new to do. When a pointer
// returns, only the sessions are made afresh; sources and xdg_outputs were kept.
void cursor_capture_outputs::state::take_pointer(bool has_pointer) {
    if (has_pointer && pointer == nullptr) {
        pointer = wl_seat_get_pointer(seat);
    } else if (!has_pointer && pointer != nullptr) {
        // A session made with a pointer the seat no longer has would stay silent.
        for (const auto& output : outputs) {
            output->end_session();
        }
        // The pointer's release request exists from version 3, the seat's from 5: with a seat
        // offered at 4, the pointer is released here while remove() merely destroys the seat's
        // proxy.
        if (wl_pointer_get_version(pointer) >= WL_POINTER_RELEASE_SINCE_VERSION) {
            wl_pointer_release(pointer);
        } else {
            wl_pointer_destroy(pointer);
        }
        // Has to be null before the loop below, or complete() would open new sessions with the
        // destroyed pointer.
        pointer = nullptr;
    }
    for (const auto& output : outputs) {
        complete(*output);
    }
}

void cursor_capture_outputs::state::add_global(std::uint32_t name, const char* interface,
                                               std::uint32_t version) {
    const auto is = [interface](const wl_interface& known) {
        // The announced name is text from the connection, so contents are compared, not addresses.
        return std::strcmp(interface, known.name) == 0;
    };
    if (is(wl_output_interface)) {
        auto output = std::make_unique<capture_output>();
        output->name = name;
        output->output =
            bind<wl_output>(registry, name, &wl_output_interface, version, output_version);
        // The address given to the listener stays valid after the move below, which hands over
        // ownership without moving the object.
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
    }
    // An output announced before a manager is caught up when that manager arrives; one announced
    // after it is served at once.
    for (const auto& output : outputs) {
        complete(*output);
    }
}

void cursor_capture_outputs::state::remove(std::uint32_t name) {
    // Erasing runs the record's destructor, which ends its session and destroys its other proxies.
    std::erase_if(outputs, [name](const auto& output) { return output->name == name; });
    if (seat != nullptr && name == seat_name) {
        // Sessions and pointer go while the seat they came from still exists. Setting seat to null
        // afterwards lets a seat announced later be bound.
        take_pointer(false);
        if (wl_seat_get_version(seat) >= WL_SEAT_RELEASE_SINCE_VERSION) {
            wl_seat_release(seat);
        } else {
            wl_seat_destroy(seat);
        }
        seat = nullptr;
    }
}

cursor_capture_outputs::cursor_capture_outputs(wl_display* display)
    : state_(std::make_unique<state>()) {
    // Only sends the request. The state is on the heap, so the address the listener gets holds for
    // this object's whole life.
    state_->registry = wl_display_get_registry(display);
    wl_registry_add_listener(state_->registry, &registry_listener, state_.get());
}

cursor_capture_outputs::~cursor_capture_outputs() {
    // Reuses the removal path, so that sessions end first, then the pointer, then the seat.
    if (state_->seat != nullptr) {
        state_->remove(state_->seat_name);
    }
    // Cleared explicitly: left to the state's own destructor, the outputs' proxies would outlive
    // the managers and the registry destroyed below.
    state_->outputs.clear();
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

// Names just the first one absent, in the order checked. Before the registry's events have been
// dispatched all three are null, so an early call reports the capture manager whatever the
// compositor offers.
std::string cursor_capture_outputs::missing_global() const {
    if (state_->capture_manager == nullptr) {
        return ext_image_copy_capture_manager_v1_interface.name;
    }
    if (state_->source_manager == nullptr) {
        return ext_output_image_capture_source_manager_v1_interface.name;
    }
    if (state_->xdg_output_manager == nullptr) {
        return zxdg_output_manager_v1_interface.name;
    }
    return "";
}

bool cursor_capture_outputs::has_pointer() const {
    return state_->pointer != nullptr;
}

std::optional<sampling::position> cursor_capture_outputs::pointer_position() const {
    // An output whose pixels hold the hotspot first; then one that it is only rounded past.
    for (const std::int32_t slack : {0, 1}) {
        // Slack is the outer loop so that every output gets its strict try before any gets a
        // lenient one. If the first output accepts its hotspot only with slack 1 and the second
        // accepts its own with 0, the second one's position is returned despite the list order.
        for (const auto& output : state_->outputs) {
            // Both are needed: enter and position are separate events, so an output can be entered
            // with no hotspot known yet.
            if (!output->is_entered || !output->hotspot) {
                continue;
            }
            if (auto place =
                    output->place.to_layout(output->hotspot->x, output->hotspot->y, slack)) {
                return place;
            }
        }
    }
    return std::nullopt;
}

} // namespace wayland
