#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <QApplication>

#include "sampling/sampling_run.hpp"
#include "session/session_start.hpp"
#include "window/japanese_qt_texts.hpp"
#include "window/line_edit_text_guard.hpp"
#include "window/main_window.hpp"
#include "window/window_platform.hpp"

// The window's program, which the command mouse-coords starts when it is given no options.
int main(int argc, char* argv[]) {
    const bool is_platform_chosen = !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
    // The same start-up as the command's: the compositor's answer chooses the window's platform
    // too, and an X server is asked only where the pointer is read through it.
    session::session_start start;
    window_platform platform = choose_window_platform(gather_platform_facts(
        start.facts().current_desktop, start.facts().compositor_interfaces, start.is_x11()));
    // Xwayland's window where an X server answers (it starts for the window where the
    // compositor starts it on demand), the compositor's own where none does.
    if (platform == window_platform::x11_else_wayland) {
        platform = start.reach_x_server() ? window_platform::x11 : window_platform::wayland;
    }
    if (platform == window_platform::x11 && !start.reach_x_server()) {
        std::fprintf(stderr, "mouse-coords: %s\n", start.x11_failure().c_str());
        return EXIT_FAILURE;
    }
    // Qt's Wayland platform is a package of its own, which a system may lack: Xwayland's window
    // then, with the same reader.
    if (!is_platform_chosen) {
        qputenv("QT_QPA_PLATFORM", platform == window_platform::x11 ? "xcb" : "wayland;xcb");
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
    // reader takes over there. Asking the session bus needs the application object.
    const std::unique_ptr<sampling::pointer_reader> mausu = start.open_reader();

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
