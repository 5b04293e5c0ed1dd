/*
 * Gives a test its own session bus: the constructor starts a dbus-daemon whose socket lies in a
 * fresh temporary folder and exports the address it announces.
 */
#include "private_session_bus.hpp"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace test_support {

private_session_bus::private_session_bus() {
    std::string directory_template = std::filesystem::temp_directory_path() / "bus-XXXXXX";
    if (mkdtemp(directory_template.data()) == nullptr) {
        throw std::runtime_error("cannot create a directory for the test's bus");
    }
    directory_ = directory_template;
    bus_ = std::make_unique<announcing_child>(std::vector<std::string>{
        "dbus-daemon", "--session", "--nofork", "--address=unix:path=" + directory_ + "/bus",
        "--print-address=3"});
    const std::string& address = bus_->announcement();
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
}

private_session_bus::~private_session_bus() {
    // The daemon goes first, so that the folder with its socket is removed only after it has
    // stopped.
    bus_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

} // namespace test_support
