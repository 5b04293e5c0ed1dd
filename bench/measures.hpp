#pragma once

#include <vector>

// The measurements of the benchmark; each runs against the X server named by $DISPLAY.
namespace bench {

struct cycle_figures {
    double us_per_cycle = 0;
    double first_tenth_us = 0; // per cycle, over the first tenth of the run
    double last_tenth_us = 0;  // per cycle, over the last tenth
    double bytes_per_line = 0; // resident size gained per line of output
};

double median(std::vector<double> values);

double floor_query_us(int samples);
double floor_hop_us(int samples);
cycle_figures cycle_0(long long count);
double pace_beyond_interval_us(double interval_s, int count);

// What a paced cycle can't go below: a sleep's overrun and a pointer query to an X server
// that was idle meanwhile.
struct pace_floor_figures {
    double sleep_overshoot_us = 0;
    double query_after_sleep_us = 0;
};
pace_floor_figures pace_floor(double interval_s, int count);

struct startup_figures {
    double program_ms = 0;
    double bare_qt_ms = 0;
    double japanese_label_ms = 0; // the bare window with one Japanese label
    double window_program_ms = 0; // the window's program started directly, not by the command
};
startup_figures startup(int launches);

struct idle_figures {
    double rss_kib_start = 0;
    double rss_kib_after_idle = 0;
    double cpu_ms_idle = 0;     // over the idle span
    double cpu_ms_slow_run = 0; // over the same span of a run with a 1 s interval
};
idle_figures idle(double span_s);

} // namespace bench
