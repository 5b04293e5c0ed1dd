#pragma once

#include <string>

#include "sampling/pointer_reader.hpp"
#include "wayland/local_socket.hpp"
#include "wayland/wayfire/wayfire_plugins_hint.hpp"

namespace wayland {

// Asks Wayfire's IPC socket ($WAYFIRE_SOCKET, the ipc plugin's) for the cursor's position,
// with window-rules/get_cursor_position, which the ipc-rules plugin adds from Wayfire 0.10 on.
// Wayfire answers any number of requests on one connection, so the reader keeps one: a reading
// is then one local round trip. The connection is nothing Wayfire keeps for the program beyond
// its end, so release() has nothing to give back.
class wayfire_pointer_reader final : public sampling::pointer_reader {
public:
    explicit wayfire_pointer_reader(std::string socket_path);

    // In Wayfire's global layout, logical pixels.
    sampling::position read_position() override;

private:
    sampling::position ask_once();

    std::string socket_path_;
    socket_fd connection_;
};

// Whether the socket at path is a Wayfire of this user's that tells where the cursor is: it
// answers window-rules/get_cursor_position with a position. Wayfire 0.9, and a Wayfire whose
// ipc plugin runs without ipc-rules, answer that they know no such method. Waits as a
// reading does, at most 2 s.
[[nodiscard]] bool wayfire_answers(const std::string& path);

} // namespace wayland
