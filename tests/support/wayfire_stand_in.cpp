/*
 * Plays Wayfire's IPC socket for the tests: a server thread accepts lasting connections, cuts the
 * incoming bytes into length-prefixed requests and answers them as the chosen behaviour says. The
 * mutex guards what the test sets or reads while the thread runs, such as the position, the
 * behaviour and the request log. The client list has no lock: the methods that touch it from the
 * test's thread stop the server thread first and, where serving is to go on, start a new one.
 */
#include "wayfire_stand_in.hpp"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "support/listen_as.hpp"

namespace test_support {
namespace {

constexpr std::size_t header_size = sizeof(std::uint32_t);

// Puts the length in front as four bytes in the machine's own order, not counting those four: "{}"
// becomes a frame of 6 bytes with the length 2.
std::string framed(std::string_view message) {
    const auto length = static_cast<std::uint32_t>(message.size());
    std::string frame(header_size, '\0');
    std::memcpy(frame.data(), &length, header_size);
    frame.append(message);
    return frame;
}

// send() may take just a part, so the rest is sent in further rounds. An error other than an
// interruption ends the writing quietly, since the client may have hung up.
void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

} // namespace

wayfire_stand_in::wayfire_stand_in(behaviour how, std::optional<uid_t> listening_uid)
    : how_(how) {
    if (!runtime_dir_.isValid()) {
        throw std::runtime_error("no scratch folder for the stand-in");
    }
    stop_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    listen_at_path(listening_uid);
    start_serving();
}

wayfire_stand_in::~wayfire_stand_in() {
    stop_serving();
    close_clients();
    if (listen_fd_ >= 0) {
        close(listen_fd_);
    }
    close(stop_fd_);
}

std::string wayfire_stand_in::socket_path() const {
    return runtime_dir() + "/wayfire-wayland-1-.socket";
}

void wayfire_stand_in::move_to(const std::string& x, const std::string& y) {
    const std::lock_guard lock(mutex_);
    x_ = x;
    y_ = y;
}

void wayfire_stand_in::set_outputs(std::vector<output> outputs) {
    const std::lock_guard lock(mutex_);
    outputs_ = std::move(outputs);
}

void wayfire_stand_in::set_behaviour(behaviour how) {
    const std::lock_guard lock(mutex_);
    how_ = how;
}

// Sends what stay_silent kept back. Each frame was built when its request came, so it tells the
// position of that moment, whatever move_to() has set since. The behaviour stays as it is.
void wayfire_stand_in::release_held_answers() {
    stop_serving();
    {
        const std::lock_guard lock(mutex_);
        for (const held_answer& held : held_answers_) {
            write_all(held.fd, held.frame);
        }
        held_answers_.clear();
    }
    start_serving();
}

// The socket file stays behind with nobody listening, so a new connection is refused until
// start(). The -1 tells start() and the destructor that there is no listener to close.
void wayfire_stand_in::stop() {
    stop_serving();
    close_clients();
    close(listen_fd_);
    listen_fd_ = -1;
}

// Also works without a stop() before it: the listener is then replaced, while the connected
// clients are kept. The new listener runs as the test's own user, whichever user the constructor
// was given.
void wayfire_stand_in::start() {
    stop_serving();
    if (listen_fd_ >= 0) {
        close(listen_fd_);
    }
    listen_at_path(std::nullopt);
    start_serving();
}

// The listener stays open, so a client can connect again at once; it waits in the backlog until
// the new thread accepts it.
void wayfire_stand_in::close_connections() {
    stop_serving();
    close_clients();
    start_serving();
}

std::vector<std::string> wayfire_stand_in::requests() {
    const std::lock_guard lock(mutex_);
    return requests_;
}

// Counts the connections accepted so far, closed ones included, so a test can tell a reconnection
// from a connection used again.
int wayfire_stand_in::connections() {
    const std::lock_guard lock(mutex_);
    return connections_;
}

void wayfire_stand_in::listen_at_path(std::optional<uid_t> listening_uid) {
    const std::string path = socket_path();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // As Wayfire does: whatever an earlier instance left there goes.
    unlink(path.c_str());
    listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0 ||
        bind(listen_fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("the stand-in can't listen at " + path);
    }
    listen_as(listen_fd_, listening_uid);
}

void wayfire_stand_in::start_serving() {
    server_ = std::thread([this] { serve(); });
}

// Does nothing when no thread runs, as in the destructor after stop(). The read after the join
// sets the event back to zero; otherwise the next thread would find it raised and end at once.
void wayfire_stand_in::stop_serving() {
    if (!server_.joinable()) {
        return;
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(stop_fd_, &one, sizeof one);
    server_.join();
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t m = read(stop_fd_, &count, sizeof count);
}

// Call it with the server thread stopped, since clients_ is the thread's own while it runs. Held
// answers go too, because they name descriptors that are now closed.
void wayfire_stand_in::close_clients() {
    for (const client& each : clients_) {
        close(each.fd);
    }
    clients_.clear();
    const std::lock_guard lock(mutex_);
    held_answers_.clear();
}

void wayfire_stand_in::serve() {
    for (;;) {
        // Rebuilt for each round: the stop event is entry 0, the listener entry 1, and client k
        // entry k + 2.
        std::vector<pollfd> ready{{stop_fd_, POLLIN, 0}, {listen_fd_, POLLIN, 0}};
        for (const client& each : clients_) {
            ready.push_back({each.fd, POLLIN, 0});
        }
        // A negative descriptor (nothing listening) is left out by poll.
        if (poll(ready.data(), ready.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (ready[0].revents != 0) {
            return;
        }
        std::vector<client> kept;
        for (std::size_t k = 0; k < clients_.size(); ++k) {
            // Takes a hang-up or an error as well as data: recv() in handle() then reports the
            // end, and the client is closed.
            if (ready[k + 2].revents != 0 && !handle(clients_[k])) {
                close(clients_[k].fd);
                continue;
            }
            kept.push_back(std::move(clients_[k]));
        }
        clients_ = std::move(kept);
        // New clients join after the loop above, which relies on clients_ matching the entries
        // that were polled.
        if ((ready[1].revents & POLLIN) != 0) {
            const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                clients_.push_back({fd, {}});
                const std::lock_guard lock(mutex_);
                ++connections_;
            }
        }
    }
}

// Receives once, then answers every complete request in the buffer. False tells serve() to close
// the connection.
bool wayfire_stand_in::handle(client& from) {
    char buffer[512];
    const ssize_t n = recv(from.fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
        return false;
    }
    from.received.append(buffer, static_cast<std::size_t>(n));
    for (;;) {
        std::uint32_t length = 0;
        if (from.received.size() < header_size) {
            return true;
        }
        std::memcpy(&length, from.received.data(), header_size);
        // An incomplete request stays in received for the next call: one of 55 bytes needs 59 with
        // its header, so after 30 bytes nothing is answered yet.
        if (from.received.size() < header_size + length) {
            return true;
        }
        const std::string request = from.received.substr(header_size, length);
        from.received.erase(0, header_size + length);
        {
            const std::lock_guard lock(mutex_);
            requests_.push_back(request);
            // Checked after the request is recorded, so requests() shows it though no answer goes
            // out. The lock ends with this block because answer() takes it again.
            if (how_ == behaviour::close_at_once) {
                return false;
            }
        }
        answer(from, request);
        const std::lock_guard lock(mutex_);
        if (how_ == behaviour::close_mid_answer) {
            return false;
        }
    }
}

void wayfire_stand_in::answer(client& to, const std::string& request) {
    std::unique_lock lock(mutex_);
    const std::string position = R"({"result":"ok","pos":{"x":)" + x_ + R"(,"y":)" + y_ + "}}";
    // Requests are compared as exact text. The layout is answered in full under the other
    // behaviours too; close_mid_answer then closes the connection after it.
    if (request == R"({"method":"window-rules/list-outputs","data":{}})") {
        // Trimmed to what a reader of the layout looks at.
        std::string outputs = "[";
        for (std::size_t k = 0; k < outputs_.size(); ++k) {
            const output& each = outputs_[k];
            outputs += (k == 0 ? "" : ",") + std::string(R"({"id":)") + std::to_string(k + 1) +
                       R"(,"name":"HEADLESS-)" + std::to_string(k + 1) + R"(","geometry":{"x":)" +
                       std::to_string(each.x) + R"(,"y":)" + std::to_string(each.y) +
                       R"(,"width":)" + std::to_string(each.width) + R"(,"height":)" +
                       std::to_string(each.height) + "}}";
        }
        write_all(to.fd, framed(outputs + "]"));
        return;
    }
    if (request != R"({"method":"window-rules/get_cursor_position","data":{}})") {
        // The only request the reader makes; anything else is Wayfire's answer to a method it
        // doesn't know, which the test then sees.
        write_all(to.fd, framed(R"({"error":"No such method found!"})"));
        return;
    }
    switch (how_) {
    case behaviour::answer:
        write_all(to.fd, framed(position));
        return;
    case behaviour::answer_in_pieces: {
        const std::string frame = framed(position);
        // The frame already holds its copy of the position, so the pauses needn't keep move_to()
        // waiting.
        lock.unlock();
        // Pauses, so that the reader meets each piece on its own.
        write_all(to.fd, std::string_view(frame).substr(0, 1));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        write_all(to.fd, std::string_view(frame).substr(1, 10));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        write_all(to.fd, std::string_view(frame).substr(11));
        return;
    }
    case behaviour::stay_silent:
        held_answers_.push_back({to.fd, framed(position)});
        return;
    case behaviour::answer_garbage:
        write_all(to.fd, framed("I'm not JSON"));
        return;
    case behaviour::answer_unframed:
        // Without a header, a reader takes the first four characters, {"re, for the length: about
        // 1.7 billion on a little-endian machine.
        write_all(to.fd, position);
        return;
    case behaviour::answer_error:
        write_all(to.fd, framed(R"({"error":"No such method found!",)"
                                R"("method":"window-rules/get_cursor_position"})"));
        return;
    case behaviour::answer_without_position:
        write_all(to.fd, framed(R"({"result":"ok"})"));
        return;
    // handle() normally closes before it gets here; this is reached when set_behaviour() switches
    // in between.
    case behaviour::close_at_once:
        return;
    case behaviour::close_mid_answer:
        // The header announces the full length, but just 5 characters follow before handle() has
        // the connection closed.
        write_all(to.fd, framed(position).substr(0, header_size + 5));
        return;
    }
}

} // namespace test_support
