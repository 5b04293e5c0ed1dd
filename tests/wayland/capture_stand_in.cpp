/*
 * Runs a small Wayland compositor on its own thread and tells clients' cursor sessions where a
 * simulated pointer is, with the arithmetic and event order of one of three compositor families.
 * Calls from the test are queued by on_server, an eventfd wakes the event loop, and run_posted
 * carries them out on the server thread. There move_pointer updates the state and has the family's
 * function compare it with what the session was last told and send the difference. Client requests
 * arrive on the same thread through the request tables, so the models need no lock; the mutex
 * guards just the queue.
 */
#include "capture_stand_in.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <wayland-server.h>

#include "ext-image-capture-source-v1-server-protocol.h"
#include "ext-image-copy-capture-v1-server-protocol.h"
#include "xdg-output-unstable-v1-server-protocol.h"

namespace test_support {

logical_size logical_size_of(compositor_family family, const stand_in_output& output) {
    // The odd wl_output transforms are the quarter turns, plain or flipped, and they exchange the
    // sides: 1920 × 1080 with transform 1 is 1080 across and 1920 down.
    const bool swaps = (output.transform & 1) != 0;
    const std::int32_t across = swaps ? output.mode_height : output.mode_width;
    const std::int32_t down = swaps ? output.mode_width : output.mode_height;
    if (family == compositor_family::cosmic) {
        // The division is in double and halves round away from zero: 1366 at scale 1.25 is 1092.8,
        // so 1093 here and 1092 in the truncating branch below.
        return {static_cast<std::int32_t>(std::round(across / output.scale)),
                static_cast<std::int32_t>(std::round(down / output.scale))};
    }
    // wlroots' int /= float.
    const auto scale = static_cast<float>(output.scale);
    // The float matters as much as the truncation: 1.2 as a float is slightly more than 1.2, so
    // 1920 / 1.2 comes out just below 1600 and gives 1599, where a division in double would give
    // 1600.
    return {static_cast<std::int32_t>(static_cast<float>(across) / scale),
            static_cast<std::int32_t>(static_cast<float>(down) / scale)};
}

namespace {

// Serves for layout places, places relative to an output and scaled pixels alike, so comparing two
// points makes sense only when both are counted the same way.
struct point {
    std::int32_t x = 0;
    std::int32_t y = 0;
    friend bool operator==(const point&, const point&) = default;
};

// Where the cursor image's hotspot is: sent beside the positions, and never one of them.
constexpr point image_hotspot{4, 4};

// The output's global and the clients' resources carry this object's address, so it must stay in
// place for as long as the display lives.
struct output_model {
    stand_in_output setup;
    logical_size size;
    // wlroots' capture source of the output: whether the cursor is on it, and where it was
    // there last, which it keeps while the cursor is elsewhere.
    bool source_entered = false;
    // Counted from the output's corner in scaled pixels, not in the layout's logical ones.
    point source_at;

    // The right and bottom edges are outside, so outputs side by side never both hold a point: one
    // at x 0 with width 1280 holds 1279, and 1280 belongs to its neighbour.
    [[nodiscard]] bool holds(point p) const {
        return p.x >= setup.x && p.x < setup.x + size.width && p.y >= setup.y &&
               p.y < setup.y + size.height;
    }
};

// Lives as long as its resource: create_cursor_session makes it, and forget_session frees it when
// the resource is destroyed.
struct session_model {
    capture_stand_in::server* server = nullptr;
    output_model* output = nullptr;
    wl_resource* resource = nullptr;
    // What the session was told last: the compositors compare with it before they send.
    bool entered = false;
    point at; // from (0, 0)
    // A leave doesn't clear it, so the wlroots and Hyprland paths send the hotspot once in a
    // session's life. The COSMIC path doesn't use it and sends the hotspot with every enter.
    bool has_hotspot = false;
};

// smithay's Transform::transform_point_in: the point turned within an area of w × h.
std::pair<double, double> turned_within(std::int32_t transform, double x, double y, double w,
                                        double h) {
    // A quarter turn exchanges the axes: with transform 90, the point (10, 20) in an area of 100 ×
    // 50 becomes (50 - 20, 10) = (30, 10). The normal transform and unknown values leave the point
    // as it is.
    switch (transform) {
    case WL_OUTPUT_TRANSFORM_90:
        return {h - y, x};
    case WL_OUTPUT_TRANSFORM_180:
        return {w - x, h - y};
    case WL_OUTPUT_TRANSFORM_270:
        return {y, w - x};
    case WL_OUTPUT_TRANSFORM_FLIPPED:
        return {w - x, y};
    case WL_OUTPUT_TRANSFORM_FLIPPED_90:
        return {y, x};
    case WL_OUTPUT_TRANSFORM_FLIPPED_180:
        return {x, h - y};
    case WL_OUTPUT_TRANSFORM_FLIPPED_270:
        return {h - y, w - x};
    default:
        return {x, y};
    }
}

// Halves go away from zero: 16.5 gives 17, and -16.5 gives -17.
std::int32_t rounded(double value) {
    return static_cast<std::int32_t>(std::round(value));
}

} // namespace

struct capture_stand_in::server {
    compositor_family family;
    wl_display* display = nullptr;
    // Stays null until serve has added the eventfd to the loop, so the destructor has to check it.
    wl_event_source* wake = nullptr;
    std::vector<std::unique_ptr<output_model>> outputs;
    // Held by pointer because a session's address is its resource's user data; the vector may grow
    // or close a gap without moving the models.
    std::vector<std::unique_ptr<session_model>> sessions;
    point pointer;
    bool is_hidden = false;
    output_model* pointer_output = nullptr; // COSMIC's: where the pointer was at its last move
    // Set by a posted task and read by serve between dispatches, both on the server thread, so it
    // needs no atomic.
    bool is_stopping = false;

    server(compositor_family family, const std::vector<stand_in_output>& setups, bool has_marker,
           const std::string& socket_path);
    ~server();
    server(const server&) = delete;
    server& operator=(const server&) = delete;

    void new_session(session_model& session);
    void move_pointer(point to);
    void set_hidden(bool hidden);

    // wlroots moves the cursor of every output with the pointer; an output's capture source
    // takes the cursor's place there, scaled by the output's float scale and rounded, while the
    // cursor shows on it (wlroots counts the image overlapping the output; here, the pointer
    // on it), and keeps the last one otherwise. Each session is then told what differs from
    // what it was told last, as the output commits.
    void tell_wlroots(session_model& session) const;
    // Hyprland compares the pointer's logical place on the monitor with the last one it sent
    // the session, at each of the monitor's commits.
    void tell_hyprland(session_model& session) const;
    // COSMIC (smithay's CursorSessionRef::set_cursor_pos): enter, hotspot and position anew
    // after a leave; while entered, a position only when it changed.
    static void set_cosmic(session_model& session, std::optional<point> at);
    // COSMIC's position on an output: the pointer turned within the output's logical size,
    // then scaled and rounded; in a new session, turned within the mode's sides divided by the
    // scale instead.
    [[nodiscard]] point cosmic_position(const output_model& output, bool is_first) const;
};

namespace {

using server = capture_stand_in::server;

// Fits every table here whose interface has a destroy or release request without arguments.
// Destroying the resource also runs its destroy handler, if it was given one.
void destroy_resource(wl_client*, wl_resource* resource) {
    wl_resource_destroy(resource);
}

// Returns null once the client has been told that memory ran out, so a caller that goes on to send
// events must check first. The requests table has to match the interface, as it passes through an
// untyped pointer. The destroyed handler runs on an explicit destroy and also when the client
// disconnects.
wl_resource* make_resource(wl_client* client, const wl_interface* interface, int version,
                           std::uint32_t id, const void* requests, void* data,
                           wl_resource_destroy_func_t destroyed = nullptr) {
    wl_resource* resource = wl_resource_create(client, interface, version, id);
    if (resource == nullptr) {
        wl_client_post_no_memory(client);
        return nullptr;
    }
    wl_resource_set_implementation(resource, requests, data, destroyed);
    return resource;
}

// Keeps a resource at the highest version its request table is written for; a later version could
// bring requests for which the table has no entry.
int at_most(std::uint32_t version, int highest) {
    return std::min(static_cast<int>(version), highest);
}

const struct wl_output_interface output_requests = {destroy_resource};

void bind_output(wl_client* client, void* data, std::uint32_t version, std::uint32_t id) {
    auto* output = static_cast<output_model*>(data);
    wl_resource* resource = make_resource(client, &wl_output_interface, at_most(version, 3), id,
                                          &output_requests, output);
    if (resource == nullptr) {
        return;
    }
    const stand_in_output& setup = output->setup;
    wl_output_send_geometry(resource, setup.x, setup.y, 0, 0, WL_OUTPUT_SUBPIXEL_UNKNOWN,
                            "stand-in", "output", setup.transform);
    // The mode goes out unturned, since the client applies the transform from the geometry event
    // itself. The refresh rate is in millihertz, so this is 60 Hz.
    wl_output_send_mode(resource, WL_OUTPUT_MODE_CURRENT | WL_OUTPUT_MODE_PREFERRED,
                        setup.mode_width, setup.mode_height, 60000);
    // A client bound at version 1 doesn't know scale and done, and must not be sent them.
    if (wl_resource_get_version(resource) >= WL_OUTPUT_SCALE_SINCE_VERSION) {
        // wl_output's scale is an integer, so 1.25 is announced as 2. A client gets at the
        // fractional scale by comparing the mode with the logical size from xdg_output.
        wl_output_send_scale(resource, static_cast<std::int32_t>(std::ceil(setup.scale)));
        wl_output_send_done(resource);
    }
}

const struct zxdg_output_v1_interface xdg_output_requests = {destroy_resource};

void get_xdg_output(wl_client* client, wl_resource* manager, std::uint32_t id,
                    wl_resource* output_resource) {
    const auto* output = static_cast<output_model*>(wl_resource_get_user_data(output_resource));
    const int version = wl_resource_get_version(manager);
    wl_resource* resource = make_resource(client, &zxdg_output_v1_interface, version, id,
                                          &xdg_output_requests, nullptr);
    if (resource == nullptr) {
        return;
    }
    zxdg_output_v1_send_logical_position(resource, output->setup.x, output->setup.y);
    // This is the size logical_size_of worked out for the family, so the client sees the same
    // rounding that the pointer models use.
    zxdg_output_v1_send_logical_size(resource, output->size.width, output->size.height);
    // From version 3 on, wl_output.done closes the batch.
    if (version >= 3 && wl_resource_get_version(output_resource) >= WL_OUTPUT_DONE_SINCE_VERSION) {
        wl_output_send_done(output_resource);
    } else {
        // Reached by older xdg_output clients, and by those whose wl_output is at version 1 and
        // has no done event to close the batch with.
        zxdg_output_v1_send_done(resource);
    }
}

const struct zxdg_output_manager_v1_interface xdg_output_manager_requests = {destroy_resource,
                                                                             get_xdg_output};

void bind_xdg_output_manager(wl_client* client, void*, std::uint32_t version, std::uint32_t id) {
    make_resource(client, &zxdg_output_manager_v1_interface, at_most(version, 3), id,
                  &xdg_output_manager_requests, nullptr);
}

// The client's cursor surface changes nothing: the sessions are told the fixed image_hotspot
// whatever is set here.
void ignore_set_cursor(wl_client*, wl_resource*, std::uint32_t, wl_resource*, std::int32_t,
                       std::int32_t) {}

// Entries in this and the other tables follow the protocol's order of requests, because libwayland
// picks the handler by its place in the table.
const struct wl_pointer_interface pointer_requests = {ignore_set_cursor, destroy_resource};

void get_pointer(wl_client* client, wl_resource* seat, std::uint32_t id) {
    make_resource(client, &wl_pointer_interface, wl_resource_get_version(seat), id,
                  &pointer_requests, nullptr);
}

// Serves for keyboard and touch alike. A protocol error is fatal to the connection, so a client
// that asks in spite of the announced capabilities is cut off.
void refuse_device(wl_client*, wl_resource* seat, std::uint32_t) {
    wl_resource_post_error(seat, WL_SEAT_ERROR_MISSING_CAPABILITY, "the seat has a pointer only");
}

const struct wl_seat_interface seat_requests = {get_pointer, refuse_device, refuse_device,
                                                destroy_resource};

void bind_seat(wl_client* client, void*, std::uint32_t version, std::uint32_t id) {
    wl_resource* resource = make_resource(client, &wl_seat_interface, at_most(version, 5), id,
                                          &seat_requests, nullptr);
    if (resource != nullptr) {
        wl_seat_send_capabilities(resource, WL_SEAT_CAPABILITY_POINTER);
        if (wl_resource_get_version(resource) >= WL_SEAT_NAME_SINCE_VERSION) {
            wl_seat_send_name(resource, "seat0");
        }
    }
}

const struct ext_image_capture_source_v1_interface source_requests = {destroy_resource};

void create_source(wl_client* client, wl_resource*, std::uint32_t id,
                   wl_resource* output_resource) {
    // The source carries the output's model as its user data, not the wl_output resource, so it
    // goes on working after the client releases that wl_output.
    make_resource(client, &ext_image_capture_source_v1_interface, 1, id, &source_requests,
                  wl_resource_get_user_data(output_resource));
}

const struct ext_output_image_capture_source_manager_v1_interface source_manager_requests = {
    create_source, destroy_resource};

void bind_source_manager(wl_client* client, void*, std::uint32_t, std::uint32_t id) {
    make_resource(client, &ext_output_image_capture_source_manager_v1_interface, 1, id,
                  &source_manager_requests, nullptr);
}

// Ends the client's connection with an error instead of leaving it to wait for frames that won't
// come.
void refuse_frames(wl_client* client, wl_resource*, std::uint32_t) {
    wl_client_post_implementation_error(client, "the stand-in captures no frames");
}

const struct ext_image_copy_capture_cursor_session_v1_interface cursor_session_requests = {
    destroy_resource, refuse_frames};

// Runs for a destroy request and for a client that disconnects. Erasing the entry frees the
// session's model, so nothing may use the pointer afterwards; the server and its list must still
// exist at this point.
void forget_session(wl_resource* resource) {
    auto* session = static_cast<session_model*>(wl_resource_get_user_data(resource));
    std::erase_if(session->server->sessions,
                  [session](const auto& kept) { return kept.get() == session; });
}

void create_cursor_session(wl_client* client, wl_resource* manager, std::uint32_t id,
                           wl_resource* source, wl_resource*) {
    auto& stand_in = *static_cast<server*>(wl_resource_get_user_data(manager));
    // The model comes before the resource because the resource takes its address as user data. If
    // no resource can be made, the model is freed on return and was never in the list.
    auto session = std::make_unique<session_model>();
    session->server = &stand_in;
    session->output = static_cast<output_model*>(wl_resource_get_user_data(source));
    session->resource =
        make_resource(client, &ext_image_copy_capture_cursor_session_v1_interface, 1, id,
                      &cursor_session_requests, session.get(), forget_session);
    if (session->resource == nullptr) {
        return;
    }
    // The move hands over ownership without changing the model's address, so the resource's user
    // data stays valid. The session is listed before it is told anything, and later pointer moves
    // then find it there.
    stand_in.sessions.push_back(std::move(session));
    stand_in.new_session(*stand_in.sessions.back());
}

void refuse_capture_session(wl_client* client, wl_resource*, std::uint32_t, wl_resource*,
                            std::uint32_t) {
    wl_client_post_implementation_error(client, "the stand-in captures no frames");
}

const struct ext_image_copy_capture_manager_v1_interface capture_manager_requests = {
    refuse_capture_session, create_cursor_session, destroy_resource};

void bind_capture_manager(wl_client* client, void* data, std::uint32_t, std::uint32_t id) {
    // The data is the server, which create_cursor_session reads back from the manager to register
    // its sessions.
    make_resource(client, &ext_image_copy_capture_manager_v1_interface, 1, id,
                  &capture_manager_requests, data);
}

// Globals that the reader knows the compositor by, and binds no more than a client that
// doesn't know them.
const wl_interface cosmic_marker = {"zcosmic_workspace_manager_v2", 1, 0, nullptr, 0, nullptr};
const wl_interface hyprland_marker = {"hyprland_focus_grab_manager_v1", 1, 0, nullptr, 0, nullptr};

void bind_marker(wl_client* client, void* data, std::uint32_t, std::uint32_t id) {
    // The marker interfaces declare no requests, so there is nothing to dispatch and the resource
    // can do without a table.
    make_resource(client, static_cast<const wl_interface*>(data), 1, id, nullptr, nullptr);
}

int listen_at(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The structure starts zeroed and the copy stops one byte short of the field, so the path
    // stays null-terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The calls depend on each other and stop at the first failure. bind also fails if something
    // already exists at the path, so each server needs a fresh one.
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, 8) != 0) {
        if (fd >= 0) {
            close(fd);
        }
        throw std::runtime_error("the stand-in can't listen at " + path);
    }
    return fd;
}

} // namespace

capture_stand_in::server::server(compositor_family family_,
                                 const std::vector<stand_in_output>& setups, bool has_marker,
                                 const std::string& socket_path)
    : family(family_)
    , display(wl_display_create()) {
    if (display == nullptr) {
        throw std::runtime_error("no display for the stand-in");
    }
    // The destructor doesn't run for a constructor that throws, so the display has to be destroyed
    // here.
    try {
        const int listening = listen_at(socket_path);
        // From success on the display owns the descriptor and closes it when destroyed; after a
        // failure it is still ours to close.
        if (wl_display_add_socket_fd(display, listening) != 0) {
            close(listening);
            throw std::runtime_error("the stand-in's display takes no socket");
        }
    } catch (...) {
        wl_display_destroy(display);
        throw;
    }
    for (const stand_in_output& setup : setups) {
        auto output = std::make_unique<output_model>();
        output->setup = setup;
        output->size = logical_size_of(family, setup);
        // The global keeps the plain pointer, which stays valid when the unique_ptr moves into the
        // list on the next line.
        wl_global_create(display, &wl_output_interface, 3, output.get(), bind_output);
        outputs.push_back(std::move(output));
    }
    wl_global_create(display, &zxdg_output_manager_v1_interface, 3, nullptr,
                     bind_xdg_output_manager);
    wl_global_create(display, &wl_seat_interface, 5, nullptr, bind_seat);
    wl_global_create(display, &ext_output_image_capture_source_manager_v1_interface, 1, nullptr,
                     bind_source_manager);
    wl_global_create(display, &ext_image_copy_capture_manager_v1_interface, 1, this,
                     bind_capture_manager);
    const wl_interface* marker = family == compositor_family::cosmic     ? &cosmic_marker
                                 : family == compositor_family::hyprland ? &hyprland_marker
                                                                         : nullptr;
    if (has_marker && marker != nullptr) {
        wl_global_create(display, marker, 1, const_cast<wl_interface*>(marker), bind_marker);
    }
    if (!outputs.empty()) {
        pointer = {outputs.front()->setup.x, outputs.front()->setup.y};
        // No session exists yet, so this sends nothing. It sets the wlroots sources and COSMIC's
        // pointer_output for the starting place; without it a first session would find the cursor
        // on no wlroots source. With no outputs the pointer stays at (0, 0).
        move_pointer(pointer);
    }
}

capture_stand_in::server::~server() {
    if (wake != nullptr) {
        // The event source belongs to the display's loop, so it has to go before the display does.
        wl_event_source_remove(wake);
    }
    // The clients' resources go first: forgetting them needs the outputs and the sessions.
    wl_display_destroy_clients(display);
    wl_display_destroy(display);
}

void capture_stand_in::server::new_session(session_model& session) {
    switch (family) {
    case compositor_family::wlroots:
        // wlroots tells a session what its source holds as it makes it: a place the cursor
        // left is told too, with no enter.
        tell_wlroots(session);
        break;
    case compositor_family::hyprland:
        tell_hyprland(session);
        break;
    case compositor_family::cosmic:
        // COSMIC places the cursor of a new session even while it is hidden.
        if (session.output->holds(pointer)) {
            // A new session hasn't entered, so this sends enter, hotspot and position. The true
            // selects the arithmetic for a first position, which can differ from that of a later
            // move to the same place.
            set_cosmic(session, cosmic_position(*session.output, true));
        }
        break;
    }
}

void capture_stand_in::server::move_pointer(point to) {
    pointer = to;
    switch (family) {
    case compositor_family::wlroots:
        for (const auto& output : outputs) {
            // All outputs are brought up to date before any session is told. A hidden cursor is on
            // no source, yet source_at below keeps its last value.
            output->source_entered = !is_hidden && output->holds(pointer);
            if (output->source_entered) {
                // The float is widened to double before the product is taken. With an output at x
                // 1280 and scale 1.5, a pointer at 1291 gives 11 × 1.5 = 16.5, sent as 17. The
                // output's transform plays no part in this position.
                const double s = static_cast<float>(output->setup.scale);
                output->source_at = {rounded((pointer.x - output->setup.x) * s),
                                     rounded((pointer.y - output->setup.y) * s)};
            }
        }
        for (const auto& session : sessions) {
            tell_wlroots(*session);
        }
        break;
    case compositor_family::hyprland:
        for (const auto& session : sessions) {
            tell_hyprland(*session);
        }
        break;
    case compositor_family::cosmic: {
        // A move to another output leaves the sessions of the one the pointer was on; only the
        // sessions of the output under the pointer are told where it is.
        output_model* under = nullptr;
        for (const auto& output : outputs) {
            if (output->holds(pointer)) {
                // The search doesn't stop at the first match, so where outputs overlap the last
                // one in setup order gets the pointer.
                under = output.get();
            }
        }
        for (const auto& session : sessions) {
            // This pass must come before pointer_output is overwritten, as it needs the output
            // being left. It ignores is_hidden: a hidden cursor that moves to another output still
            // makes the old sessions leave.
            if (under != pointer_output && session->output == pointer_output) {
                set_cosmic(*session, std::nullopt);
            }
        }
        pointer_output = under;
        for (const auto& session : sessions) {
            // When the pointer is on no output, under is null and matches no session, so it isn't
            // dereferenced below.
            if (!is_hidden && session->output == under) {
                set_cosmic(*session, cosmic_position(*under, false));
            }
        }
        break;
    }
    }
}

void capture_stand_in::server::set_hidden(bool hidden) {
    is_hidden = hidden;
    // COSMIC tells the sessions nothing of a cursor that hides or shows: they keep its last
    // place until the pointer moves. wlroots' sources leave as the image goes, and enter again
    // as it comes back; Hyprland's the same.
    if (family != compositor_family::cosmic) {
        // Moving to the same place recomputes whether the cursor is on each output with the new
        // flag, so hiding sends a leave and showing sends an enter where the pointer is.
        move_pointer(pointer);
    }
}

// Sends enter or leave first, then the position, then the hotspot. The comparisons use the
// session's old state, so that state is stored only at the end.
void capture_stand_in::server::tell_wlroots(session_model& session) const {
    const output_model& source = *session.output;
    if (source.source_entered && !session.entered) {
        ext_image_copy_capture_cursor_session_v1_send_enter(session.resource);
    } else if (!source.source_entered && session.entered) {
        ext_image_copy_capture_cursor_session_v1_send_leave(session.resource);
    }
    // Doesn't depend on the cursor being there. A leave brings no position with it, since the
    // source keeps its place, while a new session on a source the cursor has left gets that place
    // without an enter. A source at (0, 0) sends a new session no position, because that is where
    // its record starts.
    if (source.source_at != session.at) {
        ext_image_copy_capture_cursor_session_v1_send_position(
            session.resource, source.source_at.x, source.source_at.y);
    }
    if (source.source_entered && !session.has_hotspot) {
        ext_image_copy_capture_cursor_session_v1_send_hotspot(session.resource, image_hotspot.x,
                                                              image_hotspot.y);
        session.has_hotspot = true;
    }
    session.entered = source.source_entered;
    session.at = source.source_at;
}

void capture_stand_in::server::tell_hyprland(session_model& session) const {
    const bool overlaps = !is_hidden && session.output->holds(pointer);
    if (session.entered && !overlaps) {
        ext_image_copy_capture_cursor_session_v1_send_leave(session.resource);
        session.entered = false;
        // The session's last place is kept on a leave, which decides whether a position follows
        // the next enter.
        return;
    }
    if (!overlaps) {
        return;
    }
    if (!session.entered) {
        ext_image_copy_capture_cursor_session_v1_send_enter(session.resource);
        session.entered = true;
    }
    // The offset is in logical pixels with neither scale nor transform applied: a pointer at 1291
    // on an output at 1280 is 11, even at scale 1.5.
    const point at{pointer.x - session.output->setup.x, pointer.y - session.output->setup.y};
    // Coming back to the place where the session left sends an enter without a position, and so
    // does a first enter at the output's corner.
    if (at != session.at) {
        ext_image_copy_capture_cursor_session_v1_send_position(session.resource, at.x, at.y);
        session.at = at;
    }
    if (!session.has_hotspot) {
        ext_image_copy_capture_cursor_session_v1_send_hotspot(session.resource, image_hotspot.x,
                                                              image_hotspot.y);
        session.has_hotspot = true;
    }
}

// An empty place means that the cursor left; a session that hadn't entered is then sent nothing.
void capture_stand_in::server::set_cosmic(session_model& session, std::optional<point> at) {
    if (!at) {
        if (session.entered) {
            ext_image_copy_capture_cursor_session_v1_send_leave(session.resource);
            session.entered = false;
        }
        return;
    }
    // The place is compared only while entered, so a return to the same spot after a leave still
    // sends the position again, unlike in the other two families.
    if (session.entered && session.at == *at) {
        return;
    }
    if (!session.entered) {
        ext_image_copy_capture_cursor_session_v1_send_enter(session.resource);
        ext_image_copy_capture_cursor_session_v1_send_hotspot(session.resource, image_hotspot.x,
                                                              image_hotspot.y);
        session.entered = true;
    }
    ext_image_copy_capture_cursor_session_v1_send_position(session.resource, at->x, at->y);
    session.at = *at;
}

point capture_stand_in::server::cosmic_position(const output_model& output, bool is_first) const {
    const double s = output.setup.scale;
    // The first position uses the mode's unturned sides, later ones the turned and rounded logical
    // size. For a mode of 1920 × 1080, transform 90, scale 1.5 and the pointer at (100, 200) from
    // the corner, the first is (720 - 200, 100) × 1.5 = (780, 150). A move to the same place gives
    // (1280 - 200, 100) × 1.5 = (1620, 150). Without a transform the sides don't enter into it and
    // both agree.
    const double w = is_first ? output.setup.mode_width / s : output.size.width;
    const double h = is_first ? output.setup.mode_height / s : output.size.height;
    const auto [x, y] = turned_within(output.setup.transform, pointer.x - output.setup.x,
                                      pointer.y - output.setup.y, w, h);
    return {rounded(x * s), rounded(y * s)};
}

capture_stand_in::capture_stand_in(compositor_family family,
                                   const std::vector<stand_in_output>& outputs, bool has_marker) {
    if (!runtime_dir_.isValid()) {
        throw std::runtime_error("no runtime folder for the stand-in");
    }
    // Made before the thread starts, because serve adds it to the event loop.
    wake_fd_ = eventfd(0, EFD_CLOEXEC);
    if (wake_fd_ < 0) {
        throw std::runtime_error("no eventfd for the stand-in");
    }
    std::promise<void> ready;
    auto is_ready = ready.get_future();
    thread_ = std::thread([&, this] { serve(ready, family, outputs, has_marker); });
    try {
        // Waits until the server listens or has failed, and rethrows what serve caught. A client
        // can therefore connect as soon as the constructor returns.
        is_ready.get();
    } catch (...) {
        // The destructor won't run after this throw, and destroying a thread that hasn't been
        // joined would end the program.
        thread_.join();
        close(wake_fd_);
        throw;
    }
}

capture_stand_in::~capture_stand_in() {
    // Posting work can't fail once the server runs, short of running out of memory, where
    // ending the test at once is right.
    try {
        // The flag is set from within a dispatch, so serve's loop sees it as soon as that dispatch
        // returns and needs no further wake.
        on_server([](server& stand_in) { stand_in.is_stopping = true; });
    } catch (...) {
        std::terminate();
    }
    // The loop still polls the eventfd until the thread ends, so the join has to come before the
    // close.
    thread_.join();
    close(wake_fd_);
}

void capture_stand_in::put_pointer(std::int32_t x, std::int32_t y) {
    // A place outside all outputs is accepted too, and acts as the pointer leaving the one it was
    // on.
    on_server([x, y](server& stand_in) { stand_in.move_pointer({x, y}); });
}

void capture_stand_in::hide_cursor() {
    on_server([](server& stand_in) { stand_in.set_hidden(true); });
}

void capture_stand_in::show_cursor() {
    on_server([](server& stand_in) { stand_in.set_hidden(false); });
}

void capture_stand_in::serve(std::promise<void>& ready, compositor_family family,
                             const std::vector<stand_in_output>& outputs, bool has_marker) {
    try {
        // Built on this thread and not in the constructor, so that one thread alone uses the
        // libwayland objects from start to end.
        server_ = std::make_unique<server>(family, outputs, has_marker,
                                           runtime_dir() + "/" + socket_name());
        const auto wake = [](int fd, std::uint32_t, void* data) {
            std::uint64_t count = 0;
            // Reading sets the eventfd's counter back to zero; otherwise it would stay readable
            // and the loop would spin. Several writes may add up to a single wake, which is why
            // run_posted takes the whole queue.
            [[maybe_unused]] const ssize_t n = read(fd, &count, sizeof count);
            static_cast<capture_stand_in*>(data)->run_posted();
            return 0;
        };
        server_->wake = wl_event_loop_add_fd(wl_display_get_event_loop(server_->display), wake_fd_,
                                             WL_EVENT_READABLE, wake, this);
        if (server_->wake == nullptr) {
            throw std::runtime_error("the stand-in can't wait for the test");
        }
    } catch (...) {
        // The server is taken down before the failure is reported, so its event source is gone by
        // the time the constructor closes the eventfd.
        server_.reset();
        ready.set_exception(std::current_exception());
        return;
    }
    ready.set_value();
    wl_event_loop* const loop = wl_display_get_event_loop(server_->display);
    while (!server_->is_stopping) {
        // What the test's work and the clients' requests made the sessions say goes out before
        // the loop waits again.
        wl_display_flush_clients(server_->display);
        // Waits without a time limit; a client's request or a write to the eventfd ends the wait.
        wl_event_loop_dispatch(loop, -1);
    }
    // Destroyed on this thread too, as the clients' destroy handlers run during it and change the
    // list of sessions.
    server_.reset();
}

// Blocks until the work has run, so it must not be called on the server thread, which would then
// wait for itself. The work is held by reference, and waiting in done.get() keeps it alive while
// the task runs.
void capture_stand_in::on_server(std::function<void(server&)> work) {
    std::packaged_task<void()> task([this, &work] { work(*server_); });
    auto done = task.get_future();
    {
        const std::lock_guard lock(mutex_);
        // Queued before the eventfd is written, so the wake that follows finds the task.
        posted_.push_back(std::move(task));
    }
    const std::uint64_t one = 1;
    // An eventfd takes its count as exactly eight bytes, hence the 64-bit value.
    if (write(wake_fd_, &one, sizeof one) != static_cast<ssize_t>(sizeof one)) {
        throw std::runtime_error("the stand-in can't be woken");
    }
    // Also rethrows on the calling thread whatever the work threw on the server's.
    done.get();
}

void capture_stand_in::run_posted() {
    std::deque<std::packaged_task<void()>> work;
    {
        const std::lock_guard lock(mutex_);
        // Taking the queue out in one step lets the tasks run in posting order without the lock,
        // so callers can post meanwhile. The queue may be empty if an earlier wake already took a
        // task whose write came late.
        work.swap(posted_);
    }
    for (auto& task : work) {
        // A packaged_task stores an exception in its future, so none passes through libwayland's C
        // code from here.
        task();
    }
}

} // namespace test_support
