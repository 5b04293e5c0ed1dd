/*
 * Finds the program's folder by cutting the file name off the path that /proc/self/exe links to.
 */
#include "program_files.hpp"

#include <climits>

#include <unistd.h>

namespace session {

std::string own_directory() {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
    // readlink cuts a long path without an error, so a full buffer counts as failure.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path) {
        return "";
    }
    const std::string file(path, static_cast<std::size_t>(length));
    return file.substr(0, file.rfind('/'));
}

} // namespace session
