#include "display_owner.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace session {
namespace {

// A decimal number that fills the text, but for white space and NUL padding after it (wlroots
// pads its pid to ten characters and may end it with a NUL, Hyprland writes it bare).
std::optional<long long> leading_number(std::string_view text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) {
        return std::nullopt;
    }
    text.remove_prefix(first);
    long long number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc{} || end == text.data()) {
        return std::nullopt;
    }
    const std::string_view rest(end, static_cast<std::size_t>(text.data() + text.size() - end));
    if (rest.find_first_not_of(std::string_view(" \t\n\0", 4)) != std::string_view::npos) {
        return std::nullopt;
    }
    return number;
}

// The whole of a small file of the system's, or nothing where it can't be read. /tmp is every
// user's: what stands at a lock file's path may be anyone's, so only a regular file is read, a
// link isn't followed, a FIFO or a device isn't waited on, and no more than the limit is read.
std::optional<std::string> read_file(const std::string& path, std::size_t limit) {
    struct descriptor {
        int fd;
        ~descriptor() {
            if (fd >= 0) {
                close(fd);
            }
        }
    };
    const descriptor file{open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC)};
    struct stat status {};
    if (file.fd < 0 || fstat(file.fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        return std::nullopt;
    }
    std::string text;
    char chunk[4096];
    // One byte past the limit tells a file that is too long.
    while (text.size() <= limit) {
        const std::size_t wanted = std::min(sizeof chunk, limit + 1 - text.size());
        const ssize_t n = read(file.fd, chunk, wanted);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return std::nullopt;
        }
        if (n == 0) {
            return text;
        }
        text.append(chunk, static_cast<std::size_t>(n));
    }
    return std::nullopt;
}

// The live process a lock file names; nothing where there is no lock, it says nothing a pid
// can be read from, or its process has ended.
std::optional<pid_t> lock_holder(const std::string& path) {
    const std::optional<std::string> text = read_file(path, 64);
    const std::optional<long long> pid = text ? leading_number(*text) : std::nullopt;
    if (!pid || *pid <= 0 || *pid > std::numeric_limits<pid_t>::max()) {
        return std::nullopt;
    }
    // Another user's process is alive too, though it can't be signalled.
    if (kill(static_cast<pid_t>(*pid), 0) != 0 && errno != EPERM) {
        return std::nullopt;
    }
    return static_cast<pid_t>(*pid);
}

// The inodes of the sockets that listen at path, or at the abstract name of the same text, in
// this network namespace: /proc/net/unix lists "Num RefCount Protocol Flags Type St Inode
// Path", a listening socket with __SO_ACCEPTCON (0x10000) among its flags.
std::vector<std::string> listening_inodes(const std::string& path) {
    std::vector<std::string> inodes;
    const std::optional<std::string> table = read_file("/proc/net/unix", 16U << 20U);
    if (!table) {
        return inodes;
    }
    std::string_view rest(*table);
    while (!rest.empty()) {
        const auto end = std::min(rest.find('\n'), rest.size());
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        std::vector<std::string_view> fields;
        for (std::size_t at = 0; at < line.size();) {
            const auto start = line.find_first_not_of(' ', at);
            if (start == std::string_view::npos) {
                break;
            }
            const auto stop = std::min(line.find(' ', start), line.size());
            fields.push_back(line.substr(start, stop - start));
            at = stop;
        }
        unsigned flags = 0;
        if (fields.size() < 8 ||
            std::from_chars(fields[3].data(), fields[3].data() + fields[3].size(), flags, 16).ec !=
                std::errc{} ||
            (flags & 0x10000U) == 0) {
            continue;
        }
        const std::string_view name = fields[7];
        if (name == path || (name.starts_with('@') && name.substr(1) == path)) {
            inodes.emplace_back(fields[6]);
        }
    }
    return inodes;
}

// Whether the process holds one of the sockets that listen at path; nothing where none
// listens there, or its descriptors can't be read.
std::optional<bool> holds_listener(pid_t pid, const std::string& path) {
    const std::vector<std::string> inodes = listening_inodes(path);
    if (inodes.empty()) {
        return std::nullopt;
    }
    struct dir_closer {
        void operator()(DIR* dir) const noexcept { closedir(dir); }
    };
    const std::unique_ptr<DIR, dir_closer> fds(
        opendir(("/proc/" + std::to_string(pid) + "/fd").c_str()));
    if (!fds) {
        return std::nullopt;
    }
    // A stream of this function's own, which no other thread reads.
    while (const dirent* entry = readdir(fds.get())) { // NOLINT(concurrency-mt-unsafe)
        char target[64];
        const ssize_t n = readlinkat(dirfd(fds.get()), entry->d_name, target, sizeof target);
        if (n <= 0) {
            continue;
        }
        const std::string_view link(target, static_cast<std::size_t>(n));
        if (link.starts_with("socket:[") && link.ends_with(']') &&
            std::find(inodes.begin(), inodes.end(), link.substr(8, link.size() - 9)) !=
                inodes.end()) {
            return true;
        }
    }
    return false;
}

// "host:0" or "tcp/host:0": an X server reached over the network.
bool is_remote(std::string_view display) {
    const auto colon = display.rfind(':');
    if (colon == std::string_view::npos || colon == 0) {
        return false;
    }
    const std::string_view host = display.substr(0, colon);
    return host != "unix" && !host.starts_with('/');
}

} // namespace

std::optional<int> local_display_number(std::string_view display) {
    if (display.starts_with("unix:")) {
        display.remove_prefix(4);
    }
    if (!display.starts_with(':')) {
        return std::nullopt;
    }
    display.remove_prefix(1);
    int number = 0;
    const auto [end, error] =
        std::from_chars(display.data(), display.data() + display.size(), number);
    if (error != std::errc{} || end == display.data() || number < 0) {
        return std::nullopt;
    }
    // A screen may follow: ":0.1".
    const std::string_view screen(end,
                                  static_cast<std::size_t>(display.data() + display.size() - end));
    if (!screen.empty() && (screen.front() != '.' || screen.size() == 1 ||
                            screen.find_first_not_of("0123456789", 1) != std::string_view::npos)) {
        return std::nullopt;
    }
    return number;
}

display_owner judge_display(const display_evidence& evidence) {
    if (evidence.display.empty()) {
        return display_owner::none;
    }
    if (!local_display_number(evidence.display)) {
        return is_remote(evidence.display) ? display_owner::other : display_owner::unknown;
    }
    std::optional<bool> by_lock;
    if (evidence.compositor && evidence.lock_holder) {
        by_lock = *evidence.lock_holder == *evidence.compositor;
    }
    const std::optional<bool>& by_socket = evidence.compositor_listens;
    if (by_lock.value_or(false) || by_socket.value_or(false)) {
        return display_owner::compositor;
    }
    if (by_lock || by_socket) {
        return display_owner::other;
    }
    return display_owner::unknown;
}

display_evidence gather_display_evidence(const std::string& display,
                                         std::optional<pid_t> compositor) {
    display_evidence evidence{display, compositor, std::nullopt, std::nullopt};
    const std::optional<int> number = local_display_number(display);
    // Without the compositor's process neither signal can name it.
    if (!number || !compositor) {
        return evidence;
    }
    const std::string suffix = std::to_string(*number);
    evidence.lock_holder = lock_holder("/tmp/.X" + suffix + "-lock");
    if (evidence.lock_holder != compositor) {
        evidence.compositor_listens = holds_listener(*compositor, "/tmp/.X11-unix/X" + suffix);
    }
    return evidence;
}

} // namespace session
