#pragma once

#include "session/desktop_readers.hpp"

namespace session {

// Asks the session bus which of the compositors with a reader of their own runs. Needs the
// application object.
[[nodiscard]] bus_facts ask_session_bus_now();

} // namespace session
