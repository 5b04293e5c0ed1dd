// Measures the pointer reader a session gets: the cost of a reading, how long a move takes to
// show in the readings, and what the reader costs the machine while it waits. Runs in the
// session it is started in (the compositor runners start it in KWin's and mutter's); with
// --x11 or --hyprland it starts an Xvfb of its own, the latter with a stand-in for Hyprland.
// With --baseline=PATH, another build's command (an earlier version's, say) is timed in turn
// with this one's.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "command_measures.hpp"
#include "reader_movers.hpp"
#include "sampling/sampling_run.hpp"
#include "session/reader_for_session.hpp"
#include "session/session_start.hpp"
#include "support/private_display.hpp"
#include "window/main_window.hpp"

namespace {

using clock = std::chrono::steady_clock;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// CPU time, in ms, of every process below root (root included): the compositor, its
// Xwayland, PipeWire and this program, where a runner started them all. The scheduler's own
// count, in nanoseconds, rather than the 10 ms ticks of /proc/PID/stat.
double tree_cpu_ms(pid_t root) {
    std::map<pid_t, pid_t> parent;
    std::map<pid_t, double> spent_ns;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
        return 0;
    }
    while (const dirent* entry = readdir(proc)) {
        const auto pid = static_cast<pid_t>(std::atol(entry->d_name));
        if (pid <= 0) {
            continue;
        }
        const std::string folder = "/proc/" + std::to_string(pid);
        std::ifstream stat(folder + "/stat");
        std::string line;
        std::getline(stat, line);
        // The name in brackets may hold blanks: the state and the parent follow its end.
        const std::size_t end = line.rfind(')');
        if (end == std::string::npos) {
            continue;
        }
        char state = 0;
        long ppid = 0;
        if (std::sscanf(line.c_str() + end + 1, " %c %ld", &state, &ppid) != 2) {
            continue;
        }
        std::ifstream schedstat(folder + "/schedstat");
        double on_cpu_ns = 0;
        schedstat >> on_cpu_ns;
        parent[pid] = static_cast<pid_t>(ppid);
        spent_ns[pid] = on_cpu_ns;
    }
    closedir(proc);
    double sum = 0;
    for (const auto& [pid, spent] : spent_ns) {
        for (pid_t p = pid; p > 1; p = parent.count(p) != 0 ? parent[p] : 0) {
            if (p == root) {
                sum += spent;
                break;
            }
        }
    }
    return sum / 1e6;
}

// Runs the event loop for the span; QTest::qWait would poll it every few milliseconds and
// count its own polling as the reader's.
void run_for(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void row(const char* name, double value, const char* unit, const char* note) {
    std::printf("%-34s %10.1f %-4s %s\n", name, value, unit, note);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char* argv[]) {
    std::string mode;
    std::string baseline;
    for (int k = 1; k < argc; ++k) {
        const std::string argument = argv[k];
        if (argument.starts_with("--baseline=")) {
            baseline = argument.substr(11);
        } else {
            mode = argument;
        }
    }
    std::unique_ptr<test_support::xvfb_server> own_server;
    if (mode == "--x11" || mode == "--hyprland") {
        own_server = std::make_unique<test_support::xvfb_server>();
        setenv("DISPLAY", own_server->name().c_str(), 1);
    }
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    // Where a runner started the session, its processes count; else this program's own.
    const char* session_root = std::getenv("MOUSE_COORDS_SESSION_ROOT");
    const pid_t root = session_root != nullptr ? std::atoi(session_root) : getpid();

    QApplication app(argc, argv);
    auto movers = bench::make_mover(mode);
    session::session_start session_start;
    std::unique_ptr<sampling::pointer_reader> mausu = session_start.open_reader();
    session::session_facts facts = session_start.facts();
    if (mode == "--hyprland") {
        facts = movers.facts;
        mausu = session::reader_for_session(facts, nullptr);
    }
    static const char* const ways[] = {"X11",
                                       "KWin's script",
                                       "mutter's screen cast",
                                       "Hyprland's socket",
                                       "Wayfire's IPC",
                                       "cursor capture sessions",
                                       "overlay",
                                       "none"};
    std::printf("session: %s, read through %s\n", movers.name.c_str(),
                ways[static_cast<int>(session::choose_backend(facts))]);

    double cpu = tree_cpu_ms(root);
    run_for(5000);
    row("CPU over 5 s before any reading", tree_cpu_ms(root) - cpu, "ms",
        "this program and the session, the mover's share included");

    // The first reading sets the reader up (a script in the compositor, a stream), on a thread
    // of its own as the program's sampling thread does.
    movers.mover->move_to(100, 100);
    // In the program the event loop has run before any reading: a run starts from a click.
    QTest::qWait(100);
    auto start = clock::now();
    std::thread([&] { mausu->read_position(); }).join();
    row("first reading (set-up)",
        std::chrono::duration<double, std::milli>(clock::now() - start).count(), "ms", "");

    std::vector<double> reads;
    for (int k = 0; k < 2000; ++k) {
        start = clock::now();
        mausu->read_position();
        reads.push_back(std::chrono::duration<double, std::micro>(clock::now() - start).count());
    }
    row("reading, median of 2000", median(reads) * 1000, "ns", "");

    std::vector<double> latencies;
    for (int k = 0; k < 30; ++k) {
        const sampling::position target{200 + 17 * k, 150 + 11 * (k % 20)};
        movers.mover->move_to(target.x, target.y);
        start = clock::now();
        const auto deadline = start + std::chrono::seconds(2);
        while (!(mausu->read_position() == target) && clock::now() < deadline) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        latencies.push_back(
            std::chrono::duration<double, std::milli>(clock::now() - start).count());
    }
    row("move to reading, median of 30", median(latencies), "ms", "2000 = never seen");

    cpu = tree_cpu_ms(root);
    run_for(5000);
    row("CPU over 5 s idle", tree_cpu_ms(root) - cpu, "ms", "this program and the session");

    std::atomic<bool> is_running{false};
    main_window window;
    sampling::sampling_run run(window, *mausu, is_running);
    window.connect_actions(run);
    window.show();
    QTest::qWait(200);
    window.entry_count->setText(QStringLiteral("5"));
    window.entry_time->setText(QStringLiteral("1"));
    cpu = tree_cpu_ms(root);
    QTest::mouseClick(window.btn_start, Qt::LeftButton);
    run_for(5000);
    row("CPU over 5 s of a 1 s-interval run", tree_cpu_ms(root) - cpu, "ms",
        "this program and the session");
    // The run's last readings may come later on a slow session: its worker must not be left
    // waiting for a window that goes.
    while (run.is_worker_alive()) {
        QTest::qWait(50);
    }
    mausu->release();

    // The command in the same session, as a script starts it for one reading, in turn with
    // the baseline's.
    std::vector<std::vector<std::string>> commands = {{MOUSE_COORDS_BINARY, "-f", "plain"}};
    if (!baseline.empty()) {
        commands.push_back({baseline, "-f", "plain"});
    }
    const std::vector<bench::launch_medians> command = bench::time_launches(commands, 21);
    row("command, exec to its reading, median", command[0].first_line_ms, "ms", "of 21");
    row("command's CPU time, median", command[0].cpu_ms, "ms", "of 21, user and system");
    if (command.size() > 1) {
        row("baseline, exec to its reading", command[1].first_line_ms, "ms", baseline.c_str());
        row("baseline's CPU time", command[1].cpu_ms, "ms", "");
    }
    return EXIT_SUCCESS;
}
