#include "xwayland_probe.hpp"

#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>

namespace x11 {
namespace {

struct free_deleter {
    void operator()(void* p) const noexcept { std::free(p); }
};
template <typename T> using xcb_ptr = std::unique_ptr<T, free_deleter>;

bool starts_with(const char* text, int length, std::string_view prefix) {
    return std::string_view(text, static_cast<std::size_t>(length)).starts_with(prefix);
}

// Whether the server has the extension that Xwayland 23.1 and later announce themselves by;
// empty when the server doesn't answer.
std::optional<bool> has_xwayland_extension(xcb_connection_t* c,
                                           xcb_query_extension_cookie_t cookie) {
    xcb_generic_error_t* raw_error = nullptr;
    const xcb_ptr<xcb_query_extension_reply_t> extension(
        xcb_query_extension_reply(c, cookie, &raw_error));
    const xcb_ptr<xcb_generic_error_t> error(raw_error);
    if (!extension || error) {
        return std::nullopt;
    }
    return extension->present != 0;
}

bool is_present(xcb_connection_t* c, xcb_extension_t* extension) {
    const xcb_query_extension_reply_t* data = xcb_get_extension_data(c, extension);
    return data != nullptr && data->present != 0;
}

// Whether any RandR output is one of XWayland's; empty when RandR doesn't answer. The request
// for the screen's resources went out already.
std::optional<bool> has_xwayland_output(xcb_connection_t* c,
                                        xcb_randr_get_screen_resources_current_cookie_t cookie) {
    const xcb_ptr<xcb_randr_get_screen_resources_current_reply_t> resources(
        xcb_randr_get_screen_resources_current_reply(c, cookie, nullptr));
    if (!resources) {
        return std::nullopt;
    }
    const xcb_randr_output_t* outputs =
        xcb_randr_get_screen_resources_current_outputs(resources.get());
    const int count = xcb_randr_get_screen_resources_current_outputs_length(resources.get());
    std::vector<xcb_randr_get_output_info_cookie_t> infos;
    infos.reserve(static_cast<std::size_t>(count));
    for (int k = 0; k < count; ++k) {
        infos.push_back(xcb_randr_get_output_info(c, outputs[k], resources->config_timestamp));
    }
    bool is_found = false;
    for (const xcb_randr_get_output_info_cookie_t& cookie_of_info : infos) {
        const xcb_ptr<xcb_randr_get_output_info_reply_t> info(
            xcb_randr_get_output_info_reply(c, cookie_of_info, nullptr));
        is_found =
            is_found ||
            (info &&
             starts_with(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.get())),
                         xcb_randr_get_output_info_name_length(info.get()), "XWAYLAND"));
    }
    return is_found;
}

// Whether any input device is XWayland's; empty when XInput 2 doesn't answer. Both requests
// went out already, the version first, as XInput 2 wants it.
std::optional<bool> has_xwayland_pointer(xcb_connection_t* c,
                                         xcb_input_xi_query_version_cookie_t version_cookie,
                                         xcb_input_xi_query_device_cookie_t devices_cookie) {
    const xcb_ptr<xcb_input_xi_query_version_reply_t> version(
        xcb_input_xi_query_version_reply(c, version_cookie, nullptr));
    const xcb_ptr<xcb_input_xi_query_device_reply_t> devices(
        xcb_input_xi_query_device_reply(c, devices_cookie, nullptr));
    if (!version || !devices) {
        return std::nullopt;
    }
    for (auto it = xcb_input_xi_query_device_infos_iterator(devices.get()); it.rem > 0;
         xcb_input_xi_device_info_next(&it)) {
        if (starts_with(xcb_input_xi_device_info_name(it.data),
                        xcb_input_xi_device_info_name_length(it.data), "xwayland-pointer")) {
            return true;
        }
    }
    return false;
}

} // namespace

server_kind probe_server(xcb_connection_t* connection, std::uint32_t root) {
    // The questions go out together, each round trip's at once: a client pays for each wait on
    // the server, and most servers answer the first (Xwayland 23.1 and later) or none.
    constexpr std::string_view name = "XWAYLAND";
    const xcb_query_extension_cookie_t extension =
        xcb_query_extension(connection, static_cast<std::uint16_t>(name.size()), name.data());
    xcb_prefetch_extension_data(connection, &xcb_randr_id);
    xcb_prefetch_extension_data(connection, &xcb_input_id);
    // The extension doesn't depend on the seat. Older Xwayland leaves only its outputs' names
    // (which 23 and later take from the compositor instead) and its pointer device, which it
    // lists only once the seat has a pointer: a touch-only seat, or a remote session's pointer
    // that appears at its first motion, hides it.
    if (has_xwayland_extension(connection, extension).value_or(false)) {
        return server_kind::xwayland;
    }
    const bool has_randr = is_present(connection, &xcb_randr_id);
    const bool has_input = is_present(connection, &xcb_input_id);
    std::optional<xcb_randr_get_screen_resources_current_cookie_t> resources;
    if (has_randr) {
        resources = xcb_randr_get_screen_resources_current(connection, root);
    }
    std::optional<xcb_input_xi_query_version_cookie_t> version;
    std::optional<xcb_input_xi_query_device_cookie_t> devices;
    if (has_input) {
        version = xcb_input_xi_query_version(connection, 2, 0);
        devices = xcb_input_xi_query_device(connection, XCB_INPUT_DEVICE_ALL);
    }
    const std::optional<bool> by_output =
        resources ? has_xwayland_output(connection, *resources) : std::nullopt;
    const std::optional<bool> by_pointer =
        version ? has_xwayland_pointer(connection, *version, *devices) : std::nullopt;
    if (by_output.value_or(false) || by_pointer.value_or(false)) {
        return server_kind::xwayland;
    }
    if (by_output || by_pointer) {
        return server_kind::plain;
    }
    return server_kind::unknown;
}

} // namespace x11
