#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include <QApplication>

#include "sampling/sampling_run.hpp"
#include "session/reader_for_session.hpp"
#include "window/japanese_qt_texts.hpp"
#include "window/line_edit_text_guard.hpp"
#include "window/main_window.hpp"
#include "window/window_platform.hpp"
#include "x11/xcb_pointer_reader.hpp"

// The window's program, which the command mouse-coords starts when it is given no options.
int main(int argc, char* argv[]) {
    const bool is_platform_chosen = !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
    const window_platform platform = choose_window_platform(gather_platform_facts());
    std::unique_ptr<sampling::pointer_reader> mausu;
    x11::server_kind server = x11::server_kind::unknown;
    if (platform != window_platform::wayland) {
        try {
            auto x11_reader = std::make_unique<x11::xcb_pointer_reader>();
            server = x11_reader->probe_server();
            mausu = std::move(x11_reader);
            // The window and the pointer reader must talk to the same X server.
            if (!is_platform_chosen) {
                qputenv("QT_QPA_PLATFORM", "xcb");
            }
        } catch (const std::exception& e) {
            if (platform == window_platform::x11) {
                std::fprintf(stderr, "mouse-coords: %s\n", e.what());
                return EXIT_FAILURE;
            }
            server = x11::server_kind::unknown;
        }
    }
    // A Wayland window of its own, and no X server asked anything (under GNOME, whose Xwayland
    // starts when a program first connects, none is started): the compositor's reader reads
    // the pointer, as the terminal's does. Qt's Wayland platform is a package of its own,
    // which a system may lack: Xwayland's window then, with the same reader.
    if (mausu == nullptr && !is_platform_chosen) {
        qputenv("QT_QPA_PLATFORM", "wayland;xcb");
    }
    std::atomic<bool> is_running{false};

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("mouse-coords"));
    QApplication::setApplicationVersion(QStringLiteral(MOUSE_COORDS_VERSION));
    // Lets the desktop match the running window to its menu entry and icon; on Wayland it is
    // the window's app id.
    QGuiApplication::setDesktopFileName(QStringLiteral(MOUSE_COORDS_APP_ID));
    // Without the catalogue the edit menus stay in English; nothing else depends on it.
    install_japanese_qt_texts(&app);
    // Before the window's entries exist, so that they get the guard's interface.
    install_line_edit_text_guard();
    // Under XWayland the X server sees the pointer only over X11 windows: a compositor's own
    // reader takes over there. Asking the compositor needs the application object.
    mausu = session::reader_for_session(session::gather_facts(server), std::move(mausu));

    main_window root;
    sampling::sampling_run run(root, *mausu, is_running);
    root.connect_actions(run);
    root.show();
    const int status = QApplication::exec();

    // A worker may still be asleep, or waiting for the UI thread that will never serve it
    // again: end the process here rather than destroy the objects it refers to. What the
    // reader holds in the compositor goes back first.
    mausu->release();
    std::fflush(nullptr);
    std::_Exit(status);
}
