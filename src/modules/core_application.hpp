#pragma once

#include <QCoreApplication>

namespace modules {

// QtDBus needs an application object, which a command of the terminal doesn't make: a module's
// entry makes one, on the main thread that calls it, for the rest of the program's life (the
// program ends without destroying it). The window's program has its own, and its event loop.
class core_application {
public:
    core_application() {
        if (QCoreApplication::instance() == nullptr) {
            static int argc = 1;
            static char name[] = "mouse-coords";
            static char* argv[] = {name, nullptr};
            made_here() = new QCoreApplication(argc, argv);
        }
    }
    // A bus connection made on the main thread delivers incoming calls only once the main
    // thread's event loop has run what QtDBus queued there; the command runs no Qt loop, so an
    // entry that may have made the connection runs it here.
    ~core_application() {
        if (made_here() != nullptr) {
            QCoreApplication::processEvents();
        }
    }
    core_application(const core_application&) = delete;
    core_application& operator=(const core_application&) = delete;

private:
    static QCoreApplication*& made_here() {
        static QCoreApplication* application = nullptr;
        return application;
    }
};

} // namespace modules
