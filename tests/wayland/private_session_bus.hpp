#pragma once

#include <string>
#include <sys/types.h>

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
    pid_t pid_ = -1;
    std::string directory_;
};

} // namespace test_support
