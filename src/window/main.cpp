#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include <QApplication>

#include "sampling/sampling_run.hpp"
#include "session/reader_for_session.hpp"
#include "window/japanese_qt_texts.hpp"
#include "window/main_window.hpp"
#include "x11/xcb_pointer_reader.hpp"

// The window's program, which the command mouse-coords starts when it is given no options.
int main(int argc, char* argv[]) {
    const bool is_platform_chosen = qEnvironmentVariableIsSet("QT_QPA_PLATFORM");
    std::unique_ptr<sampling::pointer_reader> mausu;
    x11::server_kind server = x11::server_kind::plain;
    try {
        auto x11_reader = std::make_unique<x11::xcb_pointer_reader>();
        server = x11_reader->probe_server();
        mausu = std::move(x11_reader);
        // The window and the pointer reader must talk to the same X server.
        if (!is_platform_chosen) {
            qputenv("QT_QPA_PLATFORM", "xcb");
        }
    } catch (const std::exception& e) {
        // A Wayland session without an X server (niri, a compositor that starts Xwayland only
        // for some programs, or none at all): the window is a Wayland window of its own, and the
        // compositor's reader reads the pointer, as the terminal's does.
        if (is_platform_chosen || qEnvironmentVariable("WAYLAND_DISPLAY").isEmpty()) {
            std::fprintf(stderr, "mouse-coords: %s\n", e.what());
            return EXIT_FAILURE;
        }
        qputenv("QT_QPA_PLATFORM", "wayland");
        server = x11::server_kind::unknown;
    }
    std::atomic<bool> is_running{false};

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("mouse-coords"));
    QApplication::setApplicationVersion(QStringLiteral(MOUSE_COORDS_VERSION));
    // Lets the desktop match the running window to its menu entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(MOUSE_COORDS_APP_ID));
    // Without the catalogue the edit menus stay in English; nothing else depends on it.
    install_japanese_qt_texts(&app);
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
    // reader holds in the compositor goes first.
    mausu->release();
    std::fflush(nullptr);
    std::_Exit(status);
}
