#include "compositor_answer.hpp"

#include <cstdint>
#include <exception>
#include <memory>

#include <sys/socket.h>
#include <wayland-client.h>

#include "wayland/client/wayland_calls.hpp"

namespace wayland {
namespace {

void add_name(void* data, wl_registry*, std::uint32_t, const char* interface, std::uint32_t) {
    static_cast<std::vector<std::string>*>(data)->emplace_back(interface);
}

void ignore_removal(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener registry_listener = {add_name, ignore_removal};

// The kernel names the process that made the socket listen, as this process's pid namespace
// numbers it, or 0 where that namespace can't see it.
std::optional<pid_t> listener_of(int fd) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
        credentials.pid <= 0) {
        return std::nullopt;
    }
    return credentials.pid;
}

} // namespace

std::optional<compositor_answer> ask_compositor() {
    try {
        const display_connection display;
        if (display.get() == nullptr) {
            return std::nullopt;
        }
        compositor_answer answer;
        const std::unique_ptr<wl_registry, decltype(&wl_registry_destroy)> registry(
            wl_display_get_registry(display.get()), wl_registry_destroy);
        wl_registry_add_listener(registry.get(), &registry_listener, &answer.interfaces);
        roundtrip(display.get());
        answer.pid = listener_of(wl_display_get_fd(display.get()));
        return answer;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace wayland
