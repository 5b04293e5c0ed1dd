#pragma once

#include <optional>
#include <stdexcept>

#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test_support {

// Listens at fd, a bound socket, as the given user (someone else than the test needs root), so
// that a client learns that user through SO_PEERCRED: the kernel gives a client the
// credentials of whoever called listen(). A child that has become the other user calls it; the
// raw system call changes the one thread the child has.
inline void listen_as(int fd, std::optional<uid_t> uid) {
    if (!uid || *uid == getuid()) {
        if (listen(fd, 8) != 0) {
            throw std::runtime_error("the stand-in can't listen");
        }
        return;
    }
    const pid_t child = fork();
    if (child == 0) {
        const auto id = static_cast<long>(*uid);
        const bool is_other_user = syscall(SYS_setresuid, id, id, id) == 0;
        _exit(is_other_user && listen(fd, 8) == 0 ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        throw std::runtime_error("the stand-in can't listen as another user");
    }
}

} // namespace test_support
