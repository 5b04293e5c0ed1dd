#pragma once

#include <memory>
#include <string>

#include <QPoint>
#include <QProcess>
#include <QTemporaryDir>

#include "wlr_virtual_pointer.hpp"

namespace test_support {

// A headless Wayfire of the test's own beside the session's, with one 1280×720 output, no
// Xwayland and the plugins given, in a runtime folder of its own; killed with the object.
class own_wayfire {
public:
    explicit own_wayfire(const QString& plugins);
    ~own_wayfire();
    own_wayfire(const own_wayfire&) = delete;
    own_wayfire& operator=(const own_wayfire&) = delete;

    // An absolute WAYLAND_DISPLAY, which libwayland takes as the socket's path.
    [[nodiscard]] QString wayland_display() const;
    // Where Wayfire 0.10 puts its IPC socket in that runtime folder.
    [[nodiscard]] std::string ipc_socket() const;
    [[nodiscard]] std::string runtime_dir() const { return folder_.path().toStdString(); }

    // Waits until both sockets are there; says why not in the test's log.
    bool is_up();

    // Moves its pointer, through a virtual pointer of the test's own.
    bool move_to(QPoint place);

    // The command's environment for this Wayfire: its runtime folder and no X server, as in a
    // terminal of a session whose Xwayland hasn't started.
    [[nodiscard]] QProcessEnvironment command_environment() const;

    // Sends the signal and waits for the end.
    bool end(int signal_number);

private:
    QTemporaryDir folder_;
    QProcess process_;
    std::unique_ptr<wlr_virtual_pointer> hand_;
};

} // namespace test_support
