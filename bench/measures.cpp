#include "measures.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <sys/prctl.h>
#include <xcb/xcb.h>

#include "sampling/sampling_run.hpp"
#include "support/forwarding_ops.hpp"
#include "window/main_window.hpp"
#include "window/ui_thread_hop.hpp"
#include "x11/xcb_pointer_reader.hpp"

namespace bench {
namespace {

using clock = std::chrono::steady_clock;

double us_since(clock::time_point start) {
    return std::chrono::duration<double, std::micro>(clock::now() - start).count();
}

// Runs the event loop until the condition holds, looking every few milliseconds.
void run_until(const std::function<bool()>& condition) {
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (condition()) {
            loop.quit();
        }
    });
    // The loop may notice the condition up to about 5 ms late, and that goes into any time taken
    // after it; spread over 10000 cycles it is at most some 0.5 us each.
    poll.start(5);
    // Looked at once beforehand, so that a condition that holds already doesn't cost a first tick.
    if (!condition()) {
        loop.exec();
    }
}

// Serves events during the span, where a plain sleep would stall the window and whatever a worker
// hands to it.
void run_for(double seconds) {
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

// Counts every thread of this process, so a sampling worker's share is included.
double process_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// A pid of 0 stands for this process. The file is read word by word up to the key, whose number is
// in units of 1024 bytes; the result is 0 if the process is gone.
double resident_kib(long long pid) {
    std::ifstream status("/proc/" + (pid == 0 ? std::string("self") : std::to_string(pid)) +
                         "/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            double kib = 0;
            status >> kib;
            return kib;
        }
    }
    return 0;
}

// The moment each sample line has been written into the window, as the worker sees it: the
// document itself tells its changes once a frame, not once a line.
class line_clock final : public test_support::forwarding_ops {
public:
    using forwarding_ops::forwarding_ops;

    void append_sample(std::uint64_t number, sampling::position pos) override {
        forwarding_ops::append_sample(number, pos);
        written_.push_back(clock::now());
    }
    // Read once the worker has ended.
    [[nodiscard]] const std::vector<clock::time_point>& written() const { return written_; }

private:
    std::vector<clock::time_point> written_;
};

// The program's objects as main builds them, with the real hooks; the run writes through the
// clock into the window.
struct program {
    std::atomic<bool> is_running{false};
    main_window root;
    line_clock lines{root};
    x11::xcb_pointer_reader mausu;
    sampling::sampling_run run{lines, mausu, is_running};

    program() {
        root.connect_actions(run);
        root.show();
        // Waiting here keeps the window's first appearance out of the figures taken later.
        if (!QTest::qWaitForWindowExposed(&root)) {
            std::fprintf(stderr, "the window was never shown\n");
            std::exit(EXIT_FAILURE);
        }
    }

    // Types the fields and presses Return, as a user would.
    void start(const QString& count, const QString& interval) {
        root.entry_count->setText(count);
        root.entry_time->setText(interval);
        root.entry_count->setFocus();
        QTest::keyClick(root.entry_count, Qt::Key_Return);
        // Return's start action is queued behind the key event.
        QCoreApplication::processEvents();
    }
    void wait_until_idle() {
        // The event loop has to run meanwhile, as the worker's lines reach the window through the
        // UI thread.
        run_until([this] { return !run.is_worker_alive(); });
    }
};

// Connects to $DISPLAY and reports each top-level window that gets mapped.
class map_watcher {
public:
    map_watcher() {
        connection_ = xcb_connect(nullptr, nullptr);
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        // Selected on the root window, this reports its direct children, which are the top-level
        // windows.
        const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection_, screen->root, XCB_CW_EVENT_MASK, &mask);
        // xcb buffers requests; unflushed, this one could still be waiting here while the launched
        // program maps its window.
        xcb_flush(connection_);
    }
    ~map_watcher() { xcb_disconnect(connection_); }
    map_watcher(const map_watcher&) = delete;
    map_watcher& operator=(const map_watcher&) = delete;

    // Blocks without a time limit until a window is mapped; it also returns when the connection
    // breaks, since xcb then gives a null event.
    void wait_for_map() {
        while (xcb_generic_event_t* event = xcb_wait_for_event(connection_)) {
            // The top bit only marks events sent by another client, so it is masked off before the
            // comparison.
            const bool is_map = (event->response_type & 0x7F) == XCB_MAP_NOTIFY;
            // The event belongs to the caller, and its type has to be read before it is freed.
            std::free(event);
            if (is_map) {
                return;
            }
        }
    }

private:
    xcb_connection_t* connection_ = nullptr;
};

double launch_until_mapped_ms(const QString& binary, const QStringList& arguments = {}) {
    // Made before the process starts, or a quick window could be mapped unseen.
    map_watcher watcher;
    QProcess process;
    const auto start = clock::now();
    process.start(binary, arguments);
    watcher.wait_for_map();
    const double ms = us_since(start) / 1e3;
    // Killed and waited for, so that it doesn't run alongside the next launch.
    process.kill();
    process.waitForFinished();
    return ms;
}

} // namespace

// Takes its own copy, so sorting leaves the caller's order alone. An even number of values gives
// the upper of the middle two: 1, 2, 3, 4 gives 3.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

double floor_query_us(int samples) {
    x11::xcb_pointer_reader mausu;
    std::vector<double> times;
    for (int k = 0; k < samples; ++k) {
        const auto start = clock::now();
        mausu.read_position();
        times.push_back(us_since(start));
    }
    return median(times);
}

double floor_hop_us(int samples) {
    ui_thread_hop hop;
    std::vector<double> times;
    std::atomic<bool> is_done{false};
    std::thread worker([&] {
        for (int k = 0; k < samples; ++k) {
            const auto start = clock::now();
            hop.run([] {});
            times.push_back(us_since(start));
        }
        is_done = true;
    });
    // Joining straight away would block this thread and with it the event loop that serves the
    // hand-offs. The times are read only after join(), so the threads never touch them at once.
    run_until([&] { return is_done.load(); });
    worker.join();
    return median(times);
}

cycle_figures cycle_0(long long count) {
    program p;
    const long long tenth = count / 10;
    const double rss_before = resident_kib(0);
    const auto start = clock::now();
    p.start(QString::number(count), QStringLiteral("0"));
    p.wait_until_idle();
    const double total_us = us_since(start);
    const double rss_after = resident_kib(0);

    cycle_figures figures;
    figures.us_per_cycle = total_us / static_cast<double>(count);
    const std::vector<clock::time_point>& written = p.lines.written();
    // The time per cycle over a tenth of the run, from the line before it (the start, for the
    // first) to its last line.
    const auto per_cycle = [&](long long first) {
        const clock::time_point from = first == 0 ? start : written[first - 1];
        const double span =
            std::chrono::duration<double, std::micro>(written[first + tenth - 1] - from).count();
        return span / static_cast<double>(tenth);
    };
    if (tenth > 0 && std::ssize(written) == count) {
        figures.first_tenth_us = per_cycle(0);
        figures.last_tenth_us = per_cycle(count - tenth);
    }
    figures.bytes_per_line = (rss_after - rss_before) * 1024.0 / static_cast<double>(count);
    return figures;
}

pace_floor_figures pace_floor(double interval_s, int count) {
    pace_floor_figures figures;
    // Linux keeps the timer slack per thread, so it is set inside this one: 1 ns, where the usual
    // default of 50 us would show up in the overshoot.
    std::thread sampler([&] {
        // As the program's worker does.
        prctl(PR_SET_TIMERSLACK, 1UL);
        x11::xcb_pointer_reader mausu;
        const auto interval = std::chrono::duration<double>(interval_s);
        for (int k = 0; k < count; ++k) {
            const auto start = clock::now();
            std::this_thread::sleep_for(interval);
            const auto woken = clock::now();
            mausu.read_position();
            // sleep_for() doesn't return early, so only the excess adds up: waking after 10.06 ms
            // from a 10 ms sleep adds 60 us.
            figures.sleep_overshoot_us +=
                std::chrono::duration<double, std::micro>(woken - start - interval).count();
            figures.query_after_sleep_us += us_since(woken);
        }
    });
    // The worker writes the sums, so they may be divided only after join(); the count must not be
    // 0.
    sampler.join();
    figures.sleep_overshoot_us /= count;
    figures.query_after_sleep_us /= count;
    return figures;
}

double pace_beyond_interval_us(double interval_s, int count) {
    program p;
    p.start(QString::number(count), QString::number(interval_s));
    p.wait_until_idle();
    const std::vector<clock::time_point>& lines = p.lines.written();
    if (std::ssize(lines) != count) {
        std::fprintf(stderr, "pace: %zu of %d lines written\n", lines.size(), count);
        std::exit(EXIT_FAILURE);
    }
    // From the first sample line to the last: count - 1 whole cycles.
    const double span =
        std::chrono::duration<double, std::micro>(lines[count - 1] - lines[0]).count();
    return span / (count - 1) - interval_s * 1e6;
}

startup_figures startup(int launches) {
    const QString bare = QStringLiteral(BARE_QT_WINDOW_BINARY);
    std::vector<double> program_ms;
    std::vector<double> bare_ms;
    std::vector<double> label_ms;
    std::vector<double> window_program_ms;
    // Interleaved, so that a slow spell of the machine hits all alike.
    for (int k = 0; k < launches; ++k) {
        program_ms.push_back(launch_until_mapped_ms(QStringLiteral(MOUSE_COORDS_BINARY)));
        bare_ms.push_back(launch_until_mapped_ms(bare));
        label_ms.push_back(launch_until_mapped_ms(bare, {QStringLiteral("--japanese-label")}));
        window_program_ms.push_back(
            launch_until_mapped_ms(QStringLiteral(MOUSE_COORDS_WINDOW_BINARY)));
    }
    // The order must follow the fields of startup_figures, since the values are matched by
    // position alone.
    return {median(program_ms), median(bare_ms), median(label_ms), median(window_program_ms)};
}

idle_figures idle(double span_s) {
    idle_figures figures;
    {
        // The program itself, left alone after start-up.
        map_watcher watcher;
        QProcess process;
        process.start(QStringLiteral(MOUSE_COORDS_BINARY), {});
        watcher.wait_for_map();
        // Gives the program a second after its window is mapped to settle, so that late start-up
        // work doesn't count as idle growth.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        figures.rss_kib_start = resident_kib(process.processId());
        // A plain sleep will do here, as the program measured is another process with its own
        // event loop.
        std::this_thread::sleep_for(std::chrono::duration<double>(span_s));
        figures.rss_kib_after_idle = resident_kib(process.processId());
        process.kill();
        process.waitForFinished();
    }
    program p;
    // Lets the start-up work of this process's own window pass before the CPU clock is read.
    run_for(1.0);
    double cpu = process_cpu_ms();
    run_for(span_s);
    figures.cpu_ms_idle = process_cpu_ms() - cpu;

    // 100 readings a second apart would outlast a span of 5 s by far, so the run is still going
    // when the second CPU figure is taken.
    p.start(QStringLiteral("100"), QStringLiteral("1"));
    cpu = process_cpu_ms();
    run_for(span_s);
    figures.cpu_ms_slow_run = process_cpu_ms() - cpu;
    // Ends the run early; the worker must then be seen to finish before p and the objects it uses
    // are destroyed.
    p.run.stop_count();
    p.wait_until_idle();
    return figures;
}

} // namespace bench
