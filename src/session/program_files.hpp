#pragma once

#include <string>

namespace session {

// The folder that holds the running program's file, symbolic links resolved: the programs find
// their window program and modules from it, at fixed places relative to it. Empty when the
// system won't say.
[[nodiscard]] std::string own_directory();

} // namespace session
