/*
 * Runs a Unix socket server on a thread of its own that answers a Hyprland client's requests with
 * scripted monitors and a scripted cursor position. The constructor prepares the folder and the
 * listening socket, then starts the thread, which waits in poll for a client or for the stop
 * event. A client gets one read and at most one reply. The test's thread changes the script and
 * reads the recorded requests under the same mutex that the server holds while it answers.
 */
#include "hyprland_stand_in.hpp"

#include <cstring>
#include <stdexcept>

#include <QDir>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "support/listen_as.hpp"

namespace test_support {

hyprland_stand_in::hyprland_stand_in(behaviour how, std::optional<uid_t> listening_uid)
    : how_(how) {
    const QString folder = QStringLiteral("hypr/") + QString::fromStdString(signature());
    // bind() creates the socket file but no folders, so hypr/SIGNATURE must exist first.
    if (!runtime_dir_.isValid() || !QDir(runtime_dir_.path()).mkpath(folder)) {
        throw std::runtime_error("no scratch folder for the stand-in");
    }
    const std::string path = socket_path();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0 ||
        bind(listen_fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("the stand-in can't listen at " + path);
    }
    listen_as(listen_fd_, listening_uid);
    stop_fd_ = eventfd(0, EFD_CLOEXEC);
    // Started last, since serve() uses both descriptors. The socket listens already, so a client
    // that connects before the thread runs waits in the backlog.
    server_ = std::thread([this] { serve(); });
}

// The event wakes serve() from its endless poll. The join comes before the closing, because until
// then the thread may still accept a client or add one to held_clients_.
hyprland_stand_in::~hyprland_stand_in() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(stop_fd_, &one, sizeof one);
    server_.join();
    for (const int client : held_clients_) {
        close(client);
    }
    close(listen_fd_);
    close(stop_fd_);
}

std::string hyprland_stand_in::socket_path() const {
    return runtime_dir() + "/hypr/" + signature() + "/.socket.sock";
}

void hyprland_stand_in::set_monitors(std::vector<monitor> monitors) {
    const std::lock_guard lock(mutex_);
    monitors_ = std::move(monitors);
}

// Both coordinates change under one lock, so an answer can't pair a new x with an old y.
void hyprland_stand_in::move_to(const std::string& x, const std::string& y) {
    const std::lock_guard lock(mutex_);
    x_ = x;
    y_ = y;
}

std::vector<std::string> hyprland_stand_in::requests() {
    const std::lock_guard lock(mutex_);
    return requests_;
}

void hyprland_stand_in::serve() {
    for (;;) {
        pollfd ready[2] = {{listen_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
        if (poll(ready, 2, -1) < 0 || (ready[1].revents & POLLIN) != 0) {
            return;
        }
        const int client = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) {
            answer(client);
        }
    }
}

// The scale goes in as the text it was given, so "1.00" keeps its two decimals. The first monitor
// gets id 0 and the name HEADLESS-1.
std::string hyprland_stand_in::monitors_answer() const {
    // Trimmed to what a reader of the layout looks at, in Hyprland's order.
    std::string answer = "[";
    for (std::size_t k = 0; k < monitors_.size(); ++k) {
        const monitor& each = monitors_[k];
        answer += (k == 0 ? "{\n" : ",{\n") + std::string("    \"id\": ") + std::to_string(k) +
                  ",\n    \"name\": \"HEADLESS-" + std::to_string(k + 1) +
                  "\",\n    \"width\": " + std::to_string(each.width) +
                  ",\n    \"height\": " + std::to_string(each.height) +
                  ",\n    \"refreshRate\": 60.00000,\n    \"x\": " + std::to_string(each.x) +
                  ",\n    \"y\": " + std::to_string(each.y) + ",\n    \"scale\": " + each.scale +
                  ",\n    \"transform\": " + std::to_string(each.transform) +
                  ",\n    \"disabled\": false\n}";
    }
    return answer + "]";
}

void hyprland_stand_in::answer(int client) {
    char request[256] = {};
    const ssize_t n = read(client, request, sizeof request - 1);
    if (n <= 0) {
        // A client that went without asking anything: one that refused the socket, say.
        close(client);
        return;
    }
    const std::lock_guard lock(mutex_);
    requests_.emplace_back(request, static_cast<std::size_t>(n));
    // The connection stays open until the destructor, so the client sees neither a reply nor an
    // end of file. The request is recorded all the same.
    if (how_ == behaviour::stay_silent) {
        held_clients_.push_back(client);
        return;
    }
    const std::string reply = how_ == behaviour::answer_garbage  ? std::string("unknown request")
                              : requests_.back() == "j/monitors" ? monitors_answer()
                              : requests_.back() == "j/cursorpos"
                                  ? "{\n\t\"x\": " + x_ + ",\n\t\"y\": " + y_ + "\n}\n"
                                  : std::string("unknown request");
    // MSG_NOSIGNAL turns a client that has already gone into an error here, where SIGPIPE would
    // end the test. The close that follows marks the end of the reply.
    [[maybe_unused]] const ssize_t written =
        send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
    close(client);
}

} // namespace test_support
