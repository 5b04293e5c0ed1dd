// What the test asks of a process's X11 window on $DISPLAY, in a program of its own, which the
// test ends when it takes too long: xcb waits for an X server's answers without a bound, and one
// that a grab or its compositor holds would hold the test.
//
// x_window_probe user-time PID: whether the window manager follows the window's user-time
// window, the small window (_NET_WM_USER_TIME_WINDOW) that Qt makes at the window's first key or
// button press and destroys with the window, whose property changes the window manager asks for
// (PropertyChangeMask) once it has read of it. Exit status 0: followed; 1: not yet; 2: the
// process shows no X11 window with one, or the server can't be asked.
//
// x_window_probe activate PID: asks the window manager to activate the window as a taskbar
// does (_NET_ACTIVE_WINDOW from a pager). Exit status 0: asked; 2: the process shows no X11
// window, or the server can't be asked.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <xcb/xcb.h>

namespace {
template <typename Reply> using reply_ptr = std::unique_ptr<Reply, decltype(&std::free)>;

template <typename Reply> reply_ptr<Reply> owned(Reply* reply) {
    return reply_ptr<Reply>(reply, &std::free);
}

xcb_atom_t intern(xcb_connection_t* connection, const char* name) {
    const auto reply = owned(xcb_intern_atom_reply(
        connection,
        xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// The first 32-bit value of the window's property of that type, or nothing.
std::optional<std::uint32_t> property(xcb_connection_t* connection, xcb_window_t window,
                                      xcb_atom_t name, xcb_atom_t type) {
    const auto reply = owned(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, name, type, 0, 1), nullptr));
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) {
        return std::nullopt;
    }
    return *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
}

std::vector<xcb_window_t> children(xcb_connection_t* connection, xcb_window_t window) {
    const auto reply =
        owned(xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr));
    if (!reply) {
        return {};
    }
    const xcb_window_t* first = xcb_query_tree_children(reply.get());
    return {first, first + xcb_query_tree_children_length(reply.get())};
}

using connection_ptr = std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)>;

connection_ptr connect() {
    connection_ptr connection(xcb_connect(nullptr, nullptr), &xcb_disconnect);
    if (xcb_connection_has_error(connection.get()) != 0) {
        return {nullptr, &xcb_disconnect};
    }
    return connection;
}

// The process's client windows: a managed window is a child of its frame, which is a child of
// the root.
std::vector<xcb_window_t> windows_of(xcb_connection_t* c, xcb_window_t root, std::int64_t pid) {
    const xcb_atom_t pid_atom = intern(c, "_NET_WM_PID");
    if (pid_atom == XCB_ATOM_NONE) {
        return {};
    }
    std::vector<xcb_window_t> candidates = children(c, root);
    for (std::size_t i = 0, top_level = candidates.size(); i < top_level; ++i) {
        const std::vector<xcb_window_t> inner = children(c, candidates[i]);
        candidates.insert(candidates.end(), inner.begin(), inner.end());
    }
    std::vector<xcb_window_t> found;
    for (const xcb_window_t window : candidates) {
        if (property(c, window, pid_atom, XCB_ATOM_CARDINAL) == static_cast<std::uint32_t>(pid)) {
            found.push_back(window);
        }
    }
    return found;
}

std::optional<bool> is_user_time_window_followed(std::int64_t pid) {
    const connection_ptr connection = connect();
    if (!connection) {
        return std::nullopt;
    }
    xcb_connection_t* const c = connection.get();
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_atom_t user_time_window_atom = intern(c, "_NET_WM_USER_TIME_WINDOW");
    if (screen == nullptr || user_time_window_atom == XCB_ATOM_NONE) {
        return std::nullopt;
    }
    for (const xcb_window_t window : windows_of(c, screen->root, pid)) {
        const std::optional<std::uint32_t> user_time_window =
            property(c, window, user_time_window_atom, XCB_ATOM_WINDOW);
        if (!user_time_window) {
            continue;
        }
        const auto attributes = owned(xcb_get_window_attributes_reply(
            c, xcb_get_window_attributes(c, *user_time_window), nullptr));
        if (!attributes) {
            return std::nullopt;
        }
        // Qt asks for no events of that window: any wish for its property changes is another
        // client's, the window manager's.
        return (attributes->all_event_masks & XCB_EVENT_MASK_PROPERTY_CHANGE) != 0;
    }
    return std::nullopt;
}

// The server's time now, as a client learns it: from the property change of a window of its
// own. A pager's request carries the time of the user's click that made it.
std::optional<xcb_timestamp_t> server_time(xcb_connection_t* c, xcb_window_t root) {
    const xcb_window_t window = xcb_generate_id(c);
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                      &events);
    xcb_change_property(c, XCB_PROP_MODE_APPEND, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0,
                        nullptr);
    xcb_flush(c);
    while (const auto event = owned(xcb_wait_for_event(c))) {
        if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
            const xcb_timestamp_t time =
                reinterpret_cast<const xcb_property_notify_event_t*>(event.get())->time;
            xcb_destroy_window(c, window);
            xcb_flush(c);
            return time;
        }
    }
    return std::nullopt;
}

bool activate(std::int64_t pid) {
    const connection_ptr connection = connect();
    if (!connection) {
        return false;
    }
    xcb_connection_t* const c = connection.get();
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_atom_t active_window_atom = intern(c, "_NET_ACTIVE_WINDOW");
    if (screen == nullptr || active_window_atom == XCB_ATOM_NONE) {
        return false;
    }
    const std::vector<xcb_window_t> windows = windows_of(c, screen->root, pid);
    const std::optional<xcb_timestamp_t> time = server_time(c, screen->root);
    if (windows.empty() || !time) {
        return false;
    }
    constexpr std::uint32_t from_pager = 2;
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = windows.front();
    message.type = active_window_atom;
    message.data.data32[0] = from_pager;
    message.data.data32[1] = *time;
    xcb_send_event(c, 0, screen->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    // A round trip: the request has reached the server once the answer to a later one has come.
    return owned(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)) != nullptr;
}

} // namespace

int main(int argc, char* argv[]) {
    std::int64_t pid = 0;
    const std::string_view mode = argc == 3 ? argv[1] : "";
    const std::string_view text = argc == 3 ? argv[2] : "";
    if (const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
        error != std::errc() || end != text.data() + text.size()) {
        return 2;
    }
    if (mode == "activate") {
        return activate(pid) ? 0 : 2;
    }
    if (mode != "user-time") {
        return 2;
    }
    const std::optional<bool> is_followed = is_user_time_window_followed(pid);
    if (!is_followed) {
        return 2;
    }
    return *is_followed ? 0 : 1;
}
