#include "local_socket.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace wayland {
namespace {

// The failures a user meets most, in the program's own words; the system's otherwise, which
// may not be in Japanese.
std::string connect_failure(int error) {
    switch (error) {
    case ENOENT:
        return "ソケットがありません";
    case ECONNREFUSED:
        // A socket file can outlive the program that listened at it, so the path exists and yet
        // connecting is refused.
        return "接続を拒否されました。終了しているようです";
    case EACCES:
        return "アクセス権がありません";
    default:
        return std::error_code(error, std::generic_category()).message();
    }
}

// "の制御ソケット", "の IPC ソケット": Latin letters stand apart from Japanese.
std::string of_socket(const char* socket_name) {
    // The cast matters where char is signed: the first byte of "制御ソケット", 0xE5, would be negative
    // and pass for Latin. "IPC ソケット" starts with 0x49 and gets the space.
    const bool is_latin = static_cast<unsigned char>(socket_name[0]) < 0x80;
    return (is_latin ? "の " : "の") + std::string(socket_name);
}

[[noreturn]] void refuse(const char* compositor, const std::string& what) {
    throw socket_refused(std::string(compositor) + " " + what);
}

// The runtime folder itself, its links followed: the user's, and no one else's to write in.
std::filesystem::path own_runtime_folder(const std::string& runtime_dir, const char* compositor,
                                         const std::string& socket) {
    const std::string unsure = socket + "がユーザー自身のものか確かめられません（";
    if (runtime_dir.empty()) {
        refuse(compositor, unsure + "XDG_RUNTIME_DIR が設定されていません）");
    }
    std::error_code error;
    std::filesystem::path folder = std::filesystem::canonical(runtime_dir, error);
    struct stat status {};
    // The error is tested first because folder is empty and status unfilled after a failed lookup.
    // Mode 0755 passes, 0770 doesn't: others may read the folder but not write to it.
    if (error || stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != getuid() || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        refuse(compositor, unsure + "XDG_RUNTIME_DIR の " + runtime_dir +
                               " がユーザー専用のフォルダーではありません）");
    }
    return folder;
}

bool is_within(const std::filesystem::path& inner, const std::filesystem::path& folder) {
    // Compares whole path components, so /run/user/10001 isn't within /run/user/1000, as a string
    // prefix would have it. Both paths must be canonical already, since ".." would count as an
    // ordinary name.
    return std::mismatch(folder.begin(), folder.end(), inner.begin(), inner.end()).first ==
           folder.end();
}

// The socket's folder, its links followed, once it is known to lie in the user's runtime folder;
// nothing where the folder isn't there (nothing listens there, then).
std::optional<std::filesystem::path> own_folder_of(const std::string& path,
                                                   const std::string& runtime_dir,
                                                   const char* compositor,
                                                   const std::string& socket) {
    const std::filesystem::path given(path);
    std::error_code error;
    // Only the parent is resolved, not the socket's own name, so that check_socket_file still sees
    // a link there. A bare file name is looked up in the current folder.
    std::filesystem::path folder = std::filesystem::canonical(
        given.has_parent_path() ? given.parent_path() : std::filesystem::path("."), error);
    if (error) {
        return std::nullopt;
    }
    const std::filesystem::path runtime = own_runtime_folder(runtime_dir, compositor, socket);
    if (!is_within(folder, runtime)) {
        refuse(compositor, socket + "はユーザーのランタイムフォルダー（" + runtime.string() +
                               "）の外にあるので、使いません");
    }
    return folder;
}

// Refuses a file that isn't a socket the user owns (a link to one, say); where nothing is
// there, connecting says so.
void check_socket_file(const std::string& file, const char* compositor,
                       const std::string& socket) {
    struct stat status {};
    // lstat, not stat: a link in the last place is judged as a link and refused, even if it leads
    // to a socket of the user's.
    if (lstat(file.c_str(), &status) != 0) {
        return;
    }
    if (!S_ISSOCK(status.st_mode)) {
        refuse(compositor, socket + "はソケットではないので、使いません");
    }
    if (status.st_uid != getuid()) {
        refuse(compositor, socket + "は別のユーザー（uid " + std::to_string(status.st_uid) +
                               "）のものなので、使いません");
    }
}

// shown: the path as the user knows it, for the descriptions.
socket_fd connect_socket(const std::string& path, const std::string& shown,
                         socket_deadline deadline, const char* compositor,
                         const char* socket_name) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        fail_with(compositor, of_socket(socket_name) + "の場所がわかりません");
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    socket_fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.is_open()) {
        fail_with(compositor, "との通信に失敗しました（" + system_message() + "）");
    }
    for (;;) {
        if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            return fd;
        }
        const int error = errno;
        if (error == EINPROGRESS) {
            wait_ready(fd.get(), POLLOUT, deadline, compositor);
            return fd;
        }
        // A local socket is connected at once or not at all: EAGAIN is a listener whose backlog
        // is full, one that takes no connection (hung), and only asking again tells when it
        // has room. The socket stays unconnected meanwhile, which poll() would call writable.
        if (error == EAGAIN) {
            if (std::chrono::steady_clock::now() >= deadline) {
                fail_with(compositor, "が応答しません");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } else if (error != EINTR) {
            fail_with(compositor, of_socket(socket_name) + "（" + shown + "）に接続できません（" +
                                      connect_failure(error) + "）");
        }
    }
}

// The kernel knows who listens at a local socket: the credentials of the listen() call.
void check_peer(int fd, const char* compositor, const std::string& socket) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
        refuse(compositor, socket + "の持ち主を確かめられません（" + system_message() + "）");
    }
    // Asked of the connected descriptor, so the answer holds for this connection whatever happens
    // to the path meanwhile.
    if (peer.uid != getuid()) {
        refuse(compositor, socket + "は別のユーザー（uid " + std::to_string(peer.uid) +
                               "）のプログラムのものなので、使いません");
    }
}

} // namespace

void socket_fd::reset() noexcept {
    // Zero is a valid descriptor; -1 marks none, which makes a second reset, or one after a move,
    // do nothing.
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
}

std::string system_message() {
    return std::error_code(errno, std::generic_category()).message();
}

void fail_with(const char* compositor, const std::string& what) {
    throw std::runtime_error(std::string(compositor) + " " + what);
}

void wait_ready(int fd, short events, socket_deadline deadline, const char* compositor) {
    for (;;) {
        // Worked out anew each round, so signals can't stretch the wait: 500 ms interrupted after
        // 200 leaves 300. Less than a millisecond truncates to zero and counts as expired; a
        // negative timeout would make poll wait forever.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            fail_with(compositor, "が応答しません");
        }
        pollfd ready{fd, events, 0};
        const int n = poll(&ready, 1, static_cast<int>(left.count()));
        // Errors and hang-ups also count as ready, so the caller's next call on fd may still fail.
        if (n > 0) {
            return;
        }
        if (n < 0 && errno != EINTR) {
            fail_with(compositor, "との通信に失敗しました（" + system_message() + "）");
        }
    }
}

// described_ is built from path_, not the moved-from parameter, and relies on path_ being declared
// first. The two char pointers are kept uncopied and must outlive the object.
own_socket::own_socket(std::string path, std::string runtime_dir, const char* compositor,
                       const char* socket_name)
    : path_(std::move(path))
    , runtime_dir_(std::move(runtime_dir))
    , compositor_(compositor)
    , socket_name_(socket_name)
    , described_(of_socket(socket_name) + "（" + path_ + "）") {}

socket_fd own_socket::connect(socket_deadline deadline) {
    // Stays empty while the folder is missing, so each later call looks again; once set, only the
    // file and peer checks are repeated.
    if (resolved_.empty()) {
        if (const auto folder = own_folder_of(path_, runtime_dir_, compositor_, described_)) {
            resolved_ = (*folder / std::filesystem::path(path_).filename()).string();
        }
    }
    // Where nothing is there, connecting says so.
    if (!resolved_.empty()) {
        check_socket_file(resolved_, compositor_, described_);
    }
    socket_fd fd = connect_socket(resolved_.empty() ? path_ : resolved_, path_, deadline,
                                  compositor_, socket_name_);
    check_peer(fd.get(), compositor_, described_);
    return fd;
}

} // namespace wayland
