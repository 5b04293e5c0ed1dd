#include "command_measures.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "measures.hpp"
#include "support/hyprland_stand_in.hpp"

// POSIX leaves this declaration to the program.
extern char** environ;

namespace bench {
namespace {

using clock = std::chrono::steady_clock;

// In first_line_ms, 0 also means that no line has been seen: launch() relies on it to keep the
// first newline's time, and it stays 0 when the output is discarded.
struct launch_figures {
    double first_line_ms = 0; // from just before the exec to the first line's end
    double total_ms = 0;      // to the process's end
    double cpu_ms = 0;        // the process's own, user and system
};

// Runs argv with its standard output into a pipe (or /dev/null) and the given environment.
launch_figures launch(const std::vector<std::string>& arguments, bool is_output_discarded,
                      char** environment = environ) {
    int output[2];
    // Close-on-exec keeps both ends out of the child; the copy that dup2 makes as standard output
    // doesn't carry the flag and stays open.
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
    // The pointers lead into the caller's strings, which outlive the spawn; the cast is there
    // because the interface asks for char*, and the list must end with a null pointer.
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);

    const clock::time_point start = clock::now();
    pid_t pid = 0;
    // The p variant searches PATH, so bare names such as xdotool and time work.
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environment) != 0) {
        std::abort();
    }
    posix_spawn_file_actions_destroy(&actions);
    // The parent's own write end has to go before the loop, or read() would never report the end
    // of the output.
    close(output[1]);
    launch_figures figures;
    char byte = 0;
    // Read byte by byte so that the clock is looked at right on the newline. The loop goes on to
    // the end of the output, so the child never blocks on a full pipe; with /dev/null it ends as
    // soon as the exec has closed the child's write end.
    while (read(output[0], &byte, 1) == 1) {
        if (byte == '\n' && figures.first_line_ms == 0) {
            figures.first_line_ms =
                std::chrono::duration<double, std::milli>(clock::now() - start).count();
        }
    }
    close(output[0]);
    int status = 0;
    rusage usage{};
    // Reaps the child and gives the usage of this one alone, where getrusage() would add up all
    // children so far.
    wait4(pid, &status, 0, &usage);
    figures.total_ms = std::chrono::duration<double, std::milli>(clock::now() - start).count();
    // For example 1 s and 250000 us make 1000 + 250 = 1250 ms.
    const auto ms = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
    };
    figures.cpu_ms = ms(usage.ru_utime) + ms(usage.ru_stime);
    return figures;
}

// The peak resident size of a command, in KiB. A child spawned from this process starts with
// this process's pages, which its own peak would count: GNU time, small itself, starts it.
double peak_kib(std::vector<std::string> arguments) {
    char report[] = "/tmp/mouse-coords-bench-XXXXXX";
    // Creates the file and puts its name into report; the descriptor isn't needed, as time opens
    // the file by name.
    const int fd = mkstemp(report);
    if (fd < 0) {
        std::abort();
    }
    close(fd);
    // Puts time in front of the command: %M is the peak resident size in KiB, and -o sends it to
    // the file rather than to standard error.
    arguments.insert(arguments.begin(), {"time", "-f", "%M", "-o", report});
    launch(arguments, true);
    std::ifstream in(report);
    // Stays 0 if the report doesn't begin with a number.
    double kib = 0;
    in >> kib;
    std::remove(report);
    return kib;
}

// This process's environment with DISPLAY taken out and the given entries put in.
class environment_without_x {
public:
    explicit environment_without_x(const std::vector<std::string>& extra) {
        for (char** entry = environ; *entry != nullptr; ++entry) {
            // The equals sign is part of the match, so that only DISPLAY itself is dropped and not
            // a variable whose name merely begins with it.
            if (!std::string_view(*entry).starts_with("DISPLAY=")) {
                entries_.emplace_back(*entry);
            }
        }
        entries_.insert(entries_.end(), extra.begin(), extra.end());
        // Pointers are taken only once the last string is in: a vector that grows moves its
        // strings, and short ones keep their text inside themselves, so earlier pointers would
        // dangle.
        for (std::string& entry : entries_) {
            pointers_.push_back(entry.data());
        }
        pointers_.push_back(nullptr);
    }
    // Valid for as long as this object lives, which must be past the spawn.
    char** get() { return pointers_.data(); }

private:
    std::vector<std::string> entries_;
    std::vector<char*> pointers_;
};

} // namespace

std::vector<launch_medians> time_launches(const std::vector<std::vector<std::string>>& commands,
                                          int launches) {
    std::vector<std::vector<double>> first(commands.size());
    std::vector<std::vector<double>> cpu(commands.size());
    for (int k = 0; k < launches; ++k) {
        for (std::size_t c = 0; c < commands.size(); ++c) {
            const launch_figures figures = launch(commands[c], false);
            first[c].push_back(figures.first_line_ms);
            cpu[c].push_back(figures.cpu_ms);
        }
    }
    std::vector<launch_medians> medians;
    for (std::size_t c = 0; c < commands.size(); ++c) {
        medians.push_back({median(first[c]), median(cpu[c])});
    }
    return medians;
}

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
    std::vector<double> program_cpu;
    std::vector<double> xdotool_cpu;
    std::vector<double> cpu_ratios;
    // Interleaved, pair by pair, so that a slow spell of the machine hits all alike.
    for (int k = 0; k < launches; ++k) {
        const launch_figures ours = launch({program, "-f", "plain"}, false);
        const launch_figures theirs = launch({"xdotool", "getmouselocation"}, false);
        program_ms.push_back(ours.first_line_ms);
        xdotool_ms.push_back(theirs.first_line_ms);
        program_cpu.push_back(ours.cpu_ms);
        xdotool_cpu.push_back(theirs.cpu_ms);
        // Divided within a pair, whose launches are neighbours in time: 6 ms against 3 ms gives
        // 2.0.
        cpu_ratios.push_back(ours.cpu_ms / theirs.cpu_ms);
        hyprland_ms.push_back(
            launch({program, "-f", "plain"}, false, hyprland_session.get()).first_line_ms);
    }
    command_figures figures;
    figures.first_reading_ms = median(program_ms);
    figures.xdotool_ms = median(xdotool_ms);
    figures.cpu_ms = median(program_cpu);
    figures.xdotool_cpu_ms = median(xdotool_cpu);
    figures.cpu_ratio = median(cpu_ratios);
    figures.version_ms = launch({program, "--version"}, false).first_line_ms;
    figures.hyprland_first_ms = median(hyprland_ms);
    figures.peak_kib_one = peak_kib({program, "-f", "plain"});

    // As an example of the cost per reading below, 100000 readings in 1005 ms with a first reading
    // after 5 ms give 1000 * 1e3 / 100000 = 10 us.
    const std::vector<std::string> many = {program, "-c",   std::to_string(readings), "-i", "0",
                                           "-f",    "plain"};
    // Less the start-up, which the first figure shows.
    figures.us_per_reading =
        (launch(many, true).total_ms - figures.first_reading_ms) * 1e3 / double(readings);
    // A second long run, since the timed one must not have time wrapped around it.
    figures.peak_kib_many = peak_kib(many);
    return figures;
}

} // namespace bench
