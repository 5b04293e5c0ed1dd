#pragma once

#include <memory>
#include <string>

#include "support/announcing_child.hpp"

namespace test_support {

// A dbus-daemon of the test's own, stopped when the object goes; the test's session bus from
// construction on (DBUS_SESSION_BUS_ADDRESS), so that no test ever talks to the user's.
// Construct it before the application object, which connects to the bus once.
class private_session_bus {
public:
    private_session_bus();
    ~private_session_bus();
    private_session_bus(const private_session_bus&) = delete;
    private_session_bus& operator=(const private_session_bus&) = delete;

private:
    std::string directory_;
    std::unique_ptr<announcing_child> bus_;
};

} // namespace test_support
