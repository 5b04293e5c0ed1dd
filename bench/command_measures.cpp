#include "command_measures.hpp"

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "measures.hpp"
#include "support/hyprland_stand_in.hpp"

extern char** environ;

namespace bench {
namespace {

using clock = std::chrono::steady_clock;

struct launch_figures {
    double first_line_ms = 0; // from just before the exec to the first line's end
    double total_ms = 0;      // to the process's end
    double peak_kib = 0;
};

// Runs argv with its standard output into a pipe (or /dev/null) and the given environment.
launch_figures launch(const std::vector<std::string>& arguments, bool is_output_discarded,
                      char** environment = environ) {
    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0) {
        std::abort();
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (is_output_discarded) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    } else {
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    }
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);

    const clock::time_point start = clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environment) != 0) {
        std::abort();
    }
    posix_spawn_file_actions_destroy(&actions);
    close(output[1]);
    launch_figures figures;
    char byte = 0;
    while (read(output[0], &byte, 1) == 1) {
        if (byte == '\n' && figures.first_line_ms == 0) {
            figures.first_line_ms =
                std::chrono::duration<double, std::milli>(clock::now() - start).count();
        }
    }
    close(output[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    figures.total_ms = std::chrono::duration<double, std::milli>(clock::now() - start).count();
    figures.peak_kib = double(usage.ru_maxrss);
    return figures;
}

// This process's environment with DISPLAY taken out and the given entries put in.
class environment_without_x {
public:
    explicit environment_without_x(const std::vector<std::string>& extra) {
        for (char** entry = environ; *entry != nullptr; ++entry) {
            if (std::string(*entry).rfind("DISPLAY=", 0) != 0) {
                entries_.emplace_back(*entry);
            }
        }
        entries_.insert(entries_.end(), extra.begin(), extra.end());
        for (std::string& entry : entries_) {
            pointers_.push_back(entry.data());
        }
        pointers_.push_back(nullptr);
    }
    char** get() { return pointers_.data(); }

private:
    std::vector<std::string> entries_;
    std::vector<char*> pointers_;
};

} // namespace

command_figures command(int launches, long long readings) {
    const std::string program = MOUSE_COORDS_BINARY;
    test_support::hyprland_stand_in hyprland;
    hyprland.move_to("640", "360");
    environment_without_x hyprland_session(
        {"WAYLAND_DISPLAY=wayland-1", "XDG_RUNTIME_DIR=" + hyprland.runtime_dir(),
         "HYPRLAND_INSTANCE_SIGNATURE=" + test_support::hyprland_stand_in::signature()});

    std::vector<double> program_ms;
    std::vector<double> xdotool_ms;
    std::vector<double> hyprland_ms;
    std::vector<double> peak_kib;
    // Interleaved, so that a slow spell of the machine hits all alike.
    for (int k = 0; k < launches; ++k) {
        const launch_figures one = launch({program, "-f", "plain"}, false);
        program_ms.push_back(one.first_line_ms);
        peak_kib.push_back(one.peak_kib);
        xdotool_ms.push_back(launch({"xdotool", "getmouselocation"}, false).first_line_ms);
        hyprland_ms.push_back(
            launch({program, "-f", "plain"}, false, hyprland_session.get()).first_line_ms);
    }
    command_figures figures;
    figures.first_reading_ms = median(program_ms);
    figures.xdotool_ms = median(xdotool_ms);
    figures.hyprland_first_ms = median(hyprland_ms);
    figures.peak_kib_one = median(peak_kib);

    const launch_figures many =
        launch({program, "-c", std::to_string(readings), "-i", "0", "-f", "plain"}, true);
    // Less the start-up, which the first figure shows.
    figures.us_per_reading = (many.total_ms - figures.first_reading_ms) * 1e3 / double(readings);
    figures.peak_kib_many = many.peak_kib;
    return figures;
}

} // namespace bench
