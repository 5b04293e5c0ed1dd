#pragma once

// The program as a command of the terminal, against the X server named by $DISPLAY.
namespace bench {

struct command_figures {
    double first_reading_ms = 0;  // exec to the first reading on standard output, median
    double xdotool_ms = 0;        // xdotool getmouselocation, timed the same way
    double hyprland_first_ms = 0; // the command against the Hyprland stand-in, without X
    double us_per_reading = 0;    // at interval 0, to /dev/null
    double peak_kib_one = 0;      // peak resident size for one reading
    double peak_kib_many = 0;     // and for the long run
};

command_figures command(int launches, long long readings);

} // namespace bench
