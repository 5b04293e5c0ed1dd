#pragma once

#include <string>
#include <vector>

#include "sampling/pointer_reader.hpp"
#include "wayland/layout_box.hpp"
#include "wayland/local_socket.hpp"
#include "wayland/wayfire/wayfire_plugins_hint.hpp"

namespace wayland {

// Asks Wayfire's IPC socket ($WAYFIRE_SOCKET, the ipc plugin's) for the cursor's position,
// with window-rules/get_cursor_position, which the ipc-rules plugin adds from Wayfire 0.10 on.
// Wayfire answers any number of requests on one connection, so the reader keeps one: a reading
// is then one local round trip. The connection is nothing Wayfire keeps for the program beyond
// its end, so release() has nothing to give back. A position is taken only where one of
// Wayfire's outputs holds it (window-rules/list-outputs, asked at the first reading and again
// when a position lies off the outputs known).
class wayfire_pointer_reader final : public sampling::pointer_reader {
public:
    // runtime_dir: the user's runtime folder ($XDG_RUNTIME_DIR), where the socket must lie.
    wayfire_pointer_reader(std::string socket_path, std::string runtime_dir);

    // In Wayfire's global layout, logical pixels.
    sampling::position read_position() override;

private:
    sampling::position ask_once();

    own_socket socket_;
    socket_fd connection_;
    std::vector<layout_box> outputs_;
};

enum class wayfire_answer {
    tells_cursor,  // a Wayfire of the user's that tells where the cursor is
    tells_nothing, // nothing listens there, or a Wayfire 0.9 or one without ipc-rules
    refused,       // a socket that isn't the user's own (own_socket)
};

// What the socket at path says to window-rules/get_cursor_position. Wayfire 0.9, and a Wayfire
// whose ipc plugin runs without ipc-rules, answer that they know no such method. Waits as a
// reading does, at most 2 s.
[[nodiscard]] wayfire_answer wayfire_answers(const std::string& path,
                                             const std::string& runtime_dir);

} // namespace wayland
