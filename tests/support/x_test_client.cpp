#include "x_test_client.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <xcb/xcb.h>

namespace test_support {

x_test_client::x_test_client(const char* display_name) {
    int screen_number = 0;
    connection_ = xcb_connect(display_name, &screen_number);
    // xcb_connect() returns an object even when it fails, so the error is asked for separately.
    // The object is freed here because the destructor doesn't run after a constructor that throws.
    if (xcb_connection_has_error(connection_) != 0) {
        xcb_disconnect(connection_);
        throw std::runtime_error("test client can't connect to $DISPLAY");
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    // The display name can pick a screen: with ":1.2" screen_number is 2, and two steps lead from
    // the first root to the third.
    for (int k = 0; k < screen_number; ++k) {
        xcb_screen_next(&it);
    }
    root_ = it.data->root;
}

x_test_client::~x_test_client() {
    xcb_disconnect(connection_);
}

void x_test_client::map_window() {
    const xcb_window_t window = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, root_, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_map_window(connection_, window);
    sync();
}

void x_test_client::warp_pointer(int x, int y) {
    xcb_warp_pointer(connection_, XCB_NONE, root_, 0, 0, 0, 0, static_cast<std::int16_t>(x),
                     static_cast<std::int16_t>(y));
    sync();
}

void x_test_client::request_close(std::uint32_t window) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = intern("WM_PROTOCOLS");
    event.data.data32[0] = intern("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    // With an empty event mask the server delivers the event to the client that created the
    // window, whatever events that client has selected.
    xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&event));
    sync();
}

std::vector<std::string> x_test_client::window_class(std::uint32_t window) {
    const auto cookie =
        xcb_get_property(connection_, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(connection_, cookie, nullptr);
    if (reply == nullptr) {
        throw std::runtime_error("get_property failed");
    }
    // Each name ends with a NUL: "instance\0class\0".
    const char* bytes = static_cast<const char*>(xcb_get_property_value(reply));
    const std::string value(bytes, static_cast<std::size_t>(xcb_get_property_value_length(reply)));
    std::free(reply);
    std::vector<std::string> names;
    for (std::size_t start = 0; start < value.size();) {
        const std::size_t end = std::min(value.find('\0', start), value.size());
        names.push_back(value.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

void x_test_client::sync() {
    // A round trip: every request sent before it has been carried out by the server.
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

std::uint32_t x_test_client::intern(const char* name) {
    const auto cookie =
        xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    // The server creates an atom it doesn't know yet, because only_if_exists is 0. A null reply
    // therefore means the request or the connection failed.
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection_, cookie, nullptr);
    if (reply == nullptr) {
        throw std::runtime_error("intern_atom failed");
    }
    const std::uint32_t atom = reply->atom;
    std::free(reply);
    return atom;
}

} // namespace test_support
