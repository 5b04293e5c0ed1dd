#include "session_start.hpp"

#include <exception>

#include "sampling/failing_reader.hpp"
#include "session/reader_for_session.hpp"
#include "x11/xcb_pointer_reader.hpp"

namespace session {

session_start::session_start()
    : facts_(gather_facts()) {
    if (needs_x_server(facts_)) {
        connect_x_server(true);
    }
}

void session_start::connect_x_server(bool is_probed) {
    try {
        auto reader = std::make_unique<x11::xcb_pointer_reader>();
        if (is_probed) {
            facts_.server = reader->probe_server();
        }
        x11_reader_ = std::move(reader);
    } catch (const std::exception& e) {
        x11_failure_ = e.what();
    }
}

bool session_start::is_x11() const {
    // The session bus's answer never turns a Wayland session into an X11 one, nor back.
    return choose_backend(facts_) == backend::x11;
}

bool session_start::reach_x_server() {
    if (x11_reader_ == nullptr && x11_failure_.empty()) {
        connect_x_server(false);
    }
    return x11_reader_ != nullptr;
}

std::unique_ptr<sampling::pointer_reader> session_start::open_reader() {
    ask_desktop(facts_);
    if (is_x11() && x11_reader_ == nullptr) {
        return std::make_unique<sampling::failing_reader>(x11_failure_);
    }
    return reader_for_session(facts_, std::move(x11_reader_));
}

} // namespace session
