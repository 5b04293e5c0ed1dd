#include "wayland_witness.hpp"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include "test_roundtrip.hpp"
#include "xdg-shell-client-protocol.h"

namespace test_support {
namespace {

struct witness {
    wl_compositor* compositor = nullptr;
    wl_shm* shm = nullptr;
    xdg_wm_base* shell = nullptr;
    wl_seat* seat = nullptr;
    wl_surface* surface = nullptr;
    bool is_shown = false;
    int presses = 0;
    int releases = 0;
    int notches = 0;
    int enters = 0;
    int leaves = 0;
};

witness& of(void* data) {
    return *static_cast<witness*>(data);
}

void on_enter(void* data, wl_pointer*, std::uint32_t, wl_surface*, wl_fixed_t, wl_fixed_t) {
    ++of(data).enters;
}
void on_leave(void* data, wl_pointer*, std::uint32_t, wl_surface*) {
    ++of(data).leaves;
}
void on_motion(void*, wl_pointer*, std::uint32_t, wl_fixed_t, wl_fixed_t) {}
void on_button(void* data, wl_pointer*, std::uint32_t, std::uint32_t, std::uint32_t,
               std::uint32_t state) {
    ++(state == WL_POINTER_BUTTON_STATE_PRESSED ? of(data).presses : of(data).releases);
}
void on_axis(void*, wl_pointer*, std::uint32_t, std::uint32_t, wl_fixed_t) {}
void on_frame(void*, wl_pointer*) {}
void on_axis_source(void*, wl_pointer*, std::uint32_t) {}
void on_axis_stop(void*, wl_pointer*, std::uint32_t, std::uint32_t) {}
void on_axis_discrete(void* data, wl_pointer*, std::uint32_t axis, std::int32_t discrete) {
    if (axis == WL_POINTER_AXIS_VERTICAL_SCROLL) {
        of(data).notches += discrete;
    }
}

const wl_pointer_listener& pointer_listener() {
    static const wl_pointer_listener listener = [] {
        wl_pointer_listener events{};
        events.enter = on_enter;
        events.leave = on_leave;
        events.motion = on_motion;
        events.button = on_button;
        events.axis = on_axis;
        events.frame = on_frame;
        events.axis_source = on_axis_source;
        events.axis_stop = on_axis_stop;
        events.axis_discrete = on_axis_discrete;
        return events;
    }();
    return listener;
}

void on_capabilities(void* data, wl_seat* seat, std::uint32_t capabilities) {
    static bool has_pointer = false;
    if ((capabilities & WL_SEAT_CAPABILITY_POINTER) != 0 && !has_pointer) {
        has_pointer = true;
        wl_pointer_add_listener(wl_seat_get_pointer(seat), &pointer_listener(), data);
    }
}
void on_seat_name(void*, wl_seat*, const char*) {}
const wl_seat_listener seat_listener = {on_capabilities, on_seat_name};

void on_ping(void*, xdg_wm_base* shell, std::uint32_t serial) {
    xdg_wm_base_pong(shell, serial);
}
const xdg_wm_base_listener shell_listener = {on_ping};

void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
               std::uint32_t) {
    witness& w = of(data);
    if (std::strcmp(interface, wl_compositor_interface.name) == 0) {
        w.compositor = static_cast<wl_compositor*>(
            wl_registry_bind(registry, name, &wl_compositor_interface, 4));
    } else if (std::strcmp(interface, wl_shm_interface.name) == 0) {
        w.shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    } else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0) {
        w.shell =
            static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
        xdg_wm_base_add_listener(w.shell, &shell_listener, &w);
    } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && w.seat == nullptr) {
        // Bound at 5: wheel notches come as axis_discrete.
        w.seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 5));
        wl_seat_add_listener(w.seat, &seat_listener, &w);
    }
}
void on_global_remove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener registry_listener = {on_global, on_global_remove};

// Any size the compositor asks for, in one grey: the content doesn't matter.
wl_buffer* make_buffer(wl_shm* shm, std::int32_t width, std::int32_t height) {
    const std::int32_t stride = width * 4;
    const int fd = memfd_create("witness", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(stride) * height) != 0) {
        return nullptr;
    }
    wl_shm_pool* pool = wl_shm_create_pool(shm, fd, stride * height);
    wl_buffer* buffer =
        wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_XRGB8888);
    wl_shm_pool_destroy(pool);
    close(fd);
    return buffer;
}

struct sizing {
    witness* w;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

void on_toplevel_configure(void* data, xdg_toplevel*, std::int32_t width, std::int32_t height,
                           wl_array*) {
    auto* size = static_cast<sizing*>(data);
    if (width > 0 && height > 0) {
        size->width = width;
        size->height = height;
    }
}
void on_toplevel_close(void*, xdg_toplevel*) {}
void on_toplevel_bounds(void*, xdg_toplevel*, std::int32_t, std::int32_t) {}
void on_toplevel_capabilities(void*, xdg_toplevel*, wl_array*) {}
const xdg_toplevel_listener toplevel_listener = {on_toplevel_configure, on_toplevel_close,
                                                 on_toplevel_bounds, on_toplevel_capabilities};

void on_surface_configure(void* data, xdg_surface* surface, std::uint32_t serial) {
    auto* size = static_cast<sizing*>(data);
    xdg_surface_ack_configure(surface, serial);
    if (size->w->is_shown) {
        return;
    }
    wl_buffer* buffer = make_buffer(size->w->shm, size->width > 0 ? size->width : 800,
                                    size->height > 0 ? size->height : 600);
    wl_surface_attach(size->w->surface, buffer, 0, 0);
    wl_surface_commit(size->w->surface);
    size->w->is_shown = true;
}
const xdg_surface_listener surface_listener = {on_surface_configure};

} // namespace

int run_wayland_witness() {
    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr) {
        return 1;
    }
    witness w;
    wl_registry_add_listener(wl_display_get_registry(display), &registry_listener, &w);
    if (!roundtrip(display, "the witness's globals")) {
        return 1;
    }
    if (w.compositor == nullptr || w.shm == nullptr || w.shell == nullptr) {
        return 1;
    }
    w.surface = wl_compositor_create_surface(w.compositor);
    xdg_surface* surface = xdg_wm_base_get_xdg_surface(w.shell, w.surface);
    xdg_toplevel* toplevel = xdg_surface_get_toplevel(surface);
    sizing size{&w};
    xdg_surface_add_listener(surface, &surface_listener, &size);
    xdg_toplevel_add_listener(toplevel, &toplevel_listener, &size);
    xdg_toplevel_set_title(toplevel, "witness");
    xdg_toplevel_set_fullscreen(toplevel, nullptr);
    wl_surface_commit(w.surface);

    auto printed = std::chrono::steady_clock::now();
    for (;;) {
        while (wl_display_prepare_read(display) != 0) {
            wl_display_dispatch_pending(display);
        }
        wl_display_flush(display);
        pollfd ready{wl_display_get_fd(display), POLLIN, 0};
        if (poll(&ready, 1, 100) > 0) {
            if (wl_display_read_events(display) < 0) {
                return 0;
            }
        } else {
            wl_display_cancel_read(display);
        }
        if (wl_display_dispatch_pending(display) < 0) {
            return 0;
        }
        if (std::chrono::steady_clock::now() - printed > std::chrono::milliseconds(100)) {
            printed = std::chrono::steady_clock::now();
            std::printf("%d %d %d %d %d %d\n", w.presses, w.releases, w.notches, w.enters,
                        w.leaves, w.is_shown ? 1 : 0);
            std::fflush(stdout);
        }
    }
}

} // namespace test_support
