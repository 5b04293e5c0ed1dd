// Measures how close a sampling cycle comes to its floor (one pointer query and one hand-off
// to the UI thread), how steady the pace is, and what start-up, memory and idle time cost.
// Starts an Xvfb of its own; prints one table.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <QApplication>

#include "command_measures.hpp"
#include "measures.hpp"
#include "support/private_display.hpp"

namespace {

void row(const char* name, double value, const char* unit, const std::string& target,
         bool is_met) {
    // A ratio near 1 wants its second decimal.
    const int decimals = std::string_view(unit) == "ratio" ? 2 : 1;
    std::printf("%-28s %12.*f %-8s %-40s %s\n", name, decimals, value, unit, target.c_str(),
                is_met ? "ok" : "MISSED");
    std::fflush(stdout);
}

// The pattern must take exactly one double; a result longer than 127 characters is cut.
std::string format(const char* pattern, double value) {
    char text[128];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

} // namespace

int main(int argc, char* argv[]) {
    test_support::xvfb_server server;
    setenv("DISPLAY", server.name().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    QApplication app(argc, argv);
    const bool is_long = argc > 1 && std::string(argv[1]) == "--million";
    // For a profiler: only the interval-0 run, of the given count.
    if (argc > 2 && std::string(argv[1]) == "--only-cycle") {
        const auto c = bench::cycle_0(std::stoll(argv[2]));
        std::printf("cycle_0 %.1f us, last/first tenth %.2f, %.1f bytes per line\n",
                    c.us_per_cycle, c.last_tenth_us / c.first_tenth_us, c.bytes_per_line);
        return EXIT_SUCCESS;
    }

    std::printf("%-28s %12s %-8s %-40s %s\n", "figure", "value", "unit", "target", "");
    const double query = bench::floor_query_us(5000);
    const double hop = bench::floor_hop_us(5000);
    row("floor_query", query, "us", "median X round trip", true);
    row("floor_hop", hop, "us", "median hand-off, empty", true);
    const double cycle_bound = 2 * (query + hop);

    const std::vector<long long> counts =
        is_long ? std::vector<long long>{1'000'000} : std::vector<long long>{10'000, 100'000};
    double window_cycle_us = 0;
    for (const long long count : counts) {
        const auto c = bench::cycle_0(count);
        window_cycle_us = c.us_per_cycle;
        const std::string n = std::to_string(count);
        row(("cycle_0 x" + n).c_str(), c.us_per_cycle, "us",
            format("<= 2 x floors = %.1f", cycle_bound), c.us_per_cycle <= cycle_bound);
        const double flatness = c.last_tenth_us / c.first_tenth_us;
        row(("  last/first tenth x" + n).c_str(), flatness, "ratio", "<= 1.2", flatness <= 1.2);
        // Over fewer lines the first paint's glyph caches outweigh the lines themselves.
        if (count >= 100'000) {
            row(("  memory per line x" + n).c_str(), c.bytes_per_line, "bytes", "<= 300",
                c.bytes_per_line <= 300);
        }
    }

    const double pace = bench::pace_beyond_interval_us(0.01, 500);
    row("pace_10ms beyond interval", pace, "us", "<= 200", pace <= 200);
    const auto floor = bench::pace_floor(0.01, 500);
    row("  sleep overshoot", floor.sleep_overshoot_us, "us", "no window, no run", true);
    row("  query after the sleep", floor.query_after_sleep_us, "us", "no window, no run", true);

    const auto s = bench::startup(7);
    row("startup", s.program_ms, "ms",
        format("<= 1.2 x bare Qt window = %.1f", 1.2 * s.bare_qt_ms),
        s.program_ms <= 1.2 * s.bare_qt_ms);
    row("  / with one Japanese label", s.program_ms / s.japanese_label_ms, "ratio", "", true);
    row("  bare Qt window", s.bare_qt_ms, "ms", "", true);
    row("  with one Japanese label", s.japanese_label_ms, "ms", "", true);
    row("  the window's program alone", s.window_program_ms, "ms", "not handed over", true);

    // The command: no window, no UI thread; each line is one write to standard output.
    const long long readings = counts.back();
    const auto t = bench::command(21, readings);
    row("command first reading", t.first_reading_ms, "ms",
        format("<= 1.5 x xdotool = %.1f", 1.5 * t.xdotool_ms),
        t.first_reading_ms <= 1.5 * t.xdotool_ms);
    row("  xdotool getmouselocation", t.xdotool_ms, "ms", "the same way, same server", true);
    row("command CPU time", t.cpu_ms, "ms", "user and system, median of 21", true);
    row("  xdotool's", t.xdotool_cpu_ms, "ms", "", true);
    row("  command / xdotool, pair by pair", t.cpu_ratio, "ratio", "<= 1: xdotool's own",
        t.cpu_ratio <= 1.0);
    row("  --version", t.version_ms, "ms", "connects to nothing", true);
    row("  against Hyprland stand-in", t.hyprland_first_ms, "ms", "no X server", true);
    row(("command per reading x" + std::to_string(readings)).c_str(), t.us_per_reading, "us",
        format("window's cycle_0 = %.1f", window_cycle_us), true);
    row("  peak memory, one reading", t.peak_kib_one, "KiB", "", true);
    row(("  peak memory x" + std::to_string(readings)).c_str(), t.peak_kib_many, "KiB",
        "no growth with the count", t.peak_kib_many <= 1.1 * t.peak_kib_one);

    const auto i = bench::idle(5.0);
    row("memory idle", i.rss_kib_start, "KiB", "resident after start-up", true);
    row("  growth over 5 s idle", i.rss_kib_after_idle - i.rss_kib_start, "KiB", "0",
        i.rss_kib_after_idle <= i.rss_kib_start);
    row("idle_cpu 5 s idle", i.cpu_ms_idle, "ms", "no polling: < 10", i.cpu_ms_idle < 10);
    row("idle_cpu 5 s, 1 s interval", i.cpu_ms_slow_run, "ms", "sleeps: < 20",
        i.cpu_ms_slow_run < 20);
    return EXIT_SUCCESS;
}
