#pragma once

#include <string>
#include <vector>

// The program as a command of the terminal, against the X server named by $DISPLAY.
namespace bench {

struct command_figures {
    double first_reading_ms = 0;  // exec to the first reading on standard output, median
    double xdotool_ms = 0;        // xdotool getmouselocation, timed the same way
    double cpu_ms = 0;            // the command's CPU time, user and system, median
    double xdotool_cpu_ms = 0;    // xdotool's
    double cpu_ratio = 0;         // the command's over xdotool's, pair by pair, median
    double version_ms = 0;        // mouse-coords --version, which connects to nothing
    double hyprland_first_ms = 0; // the command against the Hyprland stand-in, without X
    double us_per_reading = 0;    // at interval 0, to /dev/null
    double peak_kib_one = 0;      // peak resident size for one reading
    double peak_kib_many = 0;     // and for the long run
};

command_figures command(int launches, long long readings);

// Commands launched again and again in this process's environment, one after the other in
// turn, so that a slow spell of the machine hits all alike: for each, exec to its first line,
// and its CPU time, medians.
struct launch_medians {
    double first_line_ms = 0;
    double cpu_ms = 0;
};
std::vector<launch_medians> time_launches(const std::vector<std::vector<std::string>>& commands,
                                          int launches);

} // namespace bench
