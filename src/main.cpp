#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#include <malloc.h>
#include <unistd.h>

#include "session/program_files.hpp"
#include "terminal/run_in_terminal.hpp"

int main(int argc, char* argv[]) {
    // With options the program is a command of the terminal, and opens no window. Its run's
    // worker allocates from the main thread's heap, most often for one reading: a heap of its
    // own would be made (and its pages faulted in) for that one reading. Set before any thread
    // is started.
    if (argc > 1) {
        mallopt(M_ARENA_MAX, 1); // NOLINT(concurrency-mt-unsafe)
        return terminal::run_in_terminal(argc, argv);
    }
    // The window is a program of its own, so that a command loads none of its libraries. It
    // keeps this one's name, by which the desktop knows its window.
    const std::string window = session::own_directory() + "/" MOUSE_COORDS_WINDOW_PROGRAM;
    execv(window.c_str(), argv);
    std::fprintf(stderr, "mouse-coords: ウィンドウのプログラム（%s）を起動できません（%s）\n",
                 window.c_str(),
                 std::error_code(errno, std::generic_category()).message().c_str());
    return 127;
}
