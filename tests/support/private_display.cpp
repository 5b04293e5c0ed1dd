/*
 * Chooses the X server the tests run against and points DISPLAY at it: a display named by the
 * environment, or a new Xvfb that lives as long as the private_display that started it.
 */
#include "private_display.hpp"

#include <cstdlib>

namespace test_support {

xvfb_server::xvfb_server(std::vector<std::string> screens) {
    // -displayfd picks a free display and writes its number once it accepts clients.
    std::vector<std::string> arguments = {"Xvfb",     "-displayfd", "3",
                                          "-noreset", "-nolisten",  "tcp"};
    arguments.insert(arguments.end(), screens.begin(), screens.end());
    server_ = std::make_unique<announcing_child>(std::move(arguments));
    name_ = ":" + server_->announcement();
}

xvfb_server::~xvfb_server() = default;

void xvfb_server::kill_now() {
    server_->kill_now();
}

private_display::private_display() {
    const char* given = std::getenv("MOUSE_COORDS_TEST_DISPLAY");
    // An empty variable counts as unset. Either way setenv's last argument, 1, overwrites a
    // DISPLAY inherited from the user's session.
    if (given != nullptr && *given != '\0') {
        setenv("DISPLAY", given, 1);
        return;
    }
    own_server_ = std::make_unique<xvfb_server>();
    setenv("DISPLAY", own_server_->name().c_str(), 1);
}

private_display::~private_display() = default;

} // namespace test_support
