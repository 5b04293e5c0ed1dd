#pragma once

#include <memory>
#include <string>

#include "sampling/pointer_reader.hpp"
#include "session/session_facts.hpp"

namespace session {

// The start of either face, the window's and the terminal's, in the same order: the session's
// facts gathered once, the compositor asked once (its answer chooses the window's platform and
// the reader alike), and an X server asked only where the reader's choice needs its word
// (needs_x_server). Between the two steps the window's program chooses its platform and makes
// its application object, which the bus's question needs.
class session_start {
public:
    // The facts, and the X server where they need it: connected to, probed, and kept as the
    // reader of an X11 session.
    session_start();

    [[nodiscard]] const session_facts& facts() const { return facts_; }

    // Whether the pointer is read through the X server of $DISPLAY: an X11 session, or an X
    // server nested in a Wayland one.
    [[nodiscard]] bool is_x11() const;

    // Why $DISPLAY's X server couldn't be reached where it was asked; empty where it was, or
    // wasn't asked.
    [[nodiscard]] const std::string& x11_failure() const { return x11_failure_; }

    // Connects to $DISPLAY's X server where no connection was needed so far, for a window that
    // will be a client of it anyway (Qt's X11 platform); false, with x11_failure() saying why,
    // where it can't. The server isn't probed: its word is needed only where it chooses the
    // reader, and there the constructor has asked it already. Where no connection was needed,
    // the reader is the compositor's (or one that fails with the part that is missing)
    // whatever the server is, and this connection never reads. Like any first connection, it
    // waits on an X server that takes it and never answers, as Qt's own would.
    [[nodiscard]] bool reach_x_server();

    // The session's reader, once: asks the session bus and Wayfire's socket where the facts
    // need them (ask_desktop), on the main thread. The window's program calls it once its
    // application object exists.
    [[nodiscard]] std::unique_ptr<sampling::pointer_reader> open_reader();

private:
    void connect_x_server(bool is_probed);

    session_facts facts_;
    std::unique_ptr<sampling::pointer_reader> x11_reader_;
    std::string x11_failure_;
};

} // namespace session
