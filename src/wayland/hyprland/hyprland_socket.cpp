#include "hyprland_socket.hpp"

#include <sys/stat.h>

namespace wayland {

std::string hyprland_socket_path(const std::string& signature, const std::string& runtime_dir) {
    if (signature.empty() || signature.find('/') != std::string::npos || signature == "." ||
        signature == "..") {
        return "";
    }
    const std::string tail = "/hypr/" + signature + "/.socket.sock";
    struct stat status {};
    if (!runtime_dir.empty() && stat((runtime_dir + tail).c_str(), &status) == 0) {
        return runtime_dir + tail;
    }
    return "/tmp" + tail;
}

} // namespace wayland
