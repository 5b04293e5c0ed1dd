#pragma once

#include <memory>
#include <string>
#include <vector>

#include "announcing_child.hpp"

namespace test_support {

// An Xvfb server of the test's own, stopped when the object goes. The screen layout defaults
// to one 1280 x 1024 screen; screens replaces it with Xvfb's own arguments.
class xvfb_server {
public:
    explicit xvfb_server(std::vector<std::string> screens = {"-screen", "0", "1280x1024x24"});
    ~xvfb_server();
    xvfb_server(const xvfb_server&) = delete;
    xvfb_server& operator=(const xvfb_server&) = delete;

    [[nodiscard]] const std::string& name() const { return name_; } // ":N"
    void kill_now();

private:
    std::unique_ptr<announcing_child> server_;
    std::string name_;
};

// Points DISPLAY at a private X server, since the tests move the pointer: the one the test
// script started (MOUSE_COORDS_TEST_DISPLAY) or, for a test run on its own, a new Xvfb. It
// never leaves DISPLAY at the user's own display.
class private_display {
public:
    private_display();
    ~private_display();
    private_display(const private_display&) = delete;
    private_display& operator=(const private_display&) = delete;

private:
    std::unique_ptr<xvfb_server> own_server_;
};

} // namespace test_support

// A QtTest main for tests that need an X server: the display is set before the application
// object connects to it.
#define MOUSE_COORDS_X11_TEST_MAIN(TestObject, Application)                                       \
    int main(int argc, char* argv[]) {                                                            \
        test_support::private_display display;                                                    \
        qputenv("QT_QPA_PLATFORM", "xcb");                                                        \
        Application app(argc, argv);                                                              \
        TestObject test;                                                                          \
        return QTest::qExec(&test, argc, argv);                                                   \
    }
