#include "hyprland_stand_in.hpp"

#include <cstring>
#include <stdexcept>

#include <QDir>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace test_support {

hyprland_stand_in::hyprland_stand_in(behaviour how)
    : how_(how) {
    const QString folder = QStringLiteral("hypr/") + QString::fromStdString(signature());
    if (!runtime_dir_.isValid() || !QDir(runtime_dir_.path()).mkpath(folder)) {
        throw std::runtime_error("no scratch folder for the stand-in");
    }
    const std::string path = runtime_dir() + "/hypr/" + signature() + "/.socket.sock";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0 ||
        bind(listen_fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(listen_fd_, 8) != 0) {
        throw std::runtime_error("the stand-in can't listen at " + path);
    }
    stop_fd_ = eventfd(0, EFD_CLOEXEC);
    server_ = std::thread([this] { serve(); });
}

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

void hyprland_stand_in::answer(int client) {
    char request[256] = {};
    const ssize_t n = read(client, request, sizeof request - 1);
    const std::lock_guard lock(mutex_);
    requests_.emplace_back(request, n > 0 ? static_cast<std::size_t>(n) : 0);
    if (how_ == behaviour::stay_silent) {
        held_clients_.push_back(client);
        return;
    }
    const std::string reply = how_ == behaviour::answer_garbage
                                  ? std::string("unknown request")
                                  : "{\n\t\"x\": " + x_ + ",\n\t\"y\": " + y_ + "\n}\n";
    [[maybe_unused]] const ssize_t written = write(client, reply.data(), reply.size());
    close(client);
}

} // namespace test_support
