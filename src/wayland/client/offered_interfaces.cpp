/*
 * Lists the interface names the registry announces during one round trip on a connection of its
 * own, and turns any standard exception on the way into an empty result.
 */
#include "offered_interfaces.hpp"

#include <cstdint>
#include <exception>
#include <memory>

#include <wayland-client.h>

#include "wayland/client/wayland_calls.hpp"

namespace wayland {
namespace {

// The name is copied into the vector, since the event's string lasts only as long as the handler.
// An interface announced twice, such as wl_output with two screens, is listed twice.
void add_name(void* data, wl_registry*, std::uint32_t, const char* interface, std::uint32_t) {
    static_cast<std::vector<std::string>*>(data)->emplace_back(interface);
}

void ignore_removal(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener registry_listener = {add_name, ignore_removal};

} // namespace

std::optional<std::vector<std::string>> offered_interfaces() {
    try {
        const display_connection display;
        if (display.get() == nullptr) {
            return std::nullopt;
        }
        std::vector<std::string> names;
        const std::unique_ptr<wl_registry, decltype(&wl_registry_destroy)> registry(
            wl_display_get_registry(display.get()), wl_registry_destroy);
        wl_registry_add_listener(registry.get(), &registry_listener, &names);
        roundtrip(display.get());
        return names;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace wayland
