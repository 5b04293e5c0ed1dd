// The program's pieces in a real mutter session: mutter's XWayland, screen cast and PipeWire.
// Run inside run_in_mutter.sh, which starts them privately; skipped anywhere else.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "mutter_remote_pointer.hpp"
#include "sampling/sampling_run.hpp"
#include "session/reader_for_session.hpp"
#include "session/session_start.hpp"
#include "support/accessibility_tree.hpp"
#include "support/command_runner.hpp"
#include "support/forwarding_ops.hpp"
#include "support/run_tool.hpp"
#include "support/utf8.hpp"
#include "support/wait_for.hpp"
#include "support/x_input_devices.hpp"
#include "wayland/mutter/mutter_pointer_reader.hpp"
#include "window/main_window.hpp"
#include "x11/xcb_pointer_reader.hpp"
#include "x11/xwayland_probe.hpp"

using sampling::position;

using namespace test_support::mutter;

namespace {

using test_support::utf8;

// The screen-cast sessions mutter has now, by the child nodes of their parent object.
QStringList screen_cast_session_nodes() {
    const QDBusMessage reply = bus_call(mutter_screen_cast, screen_cast_sessions,
                                        QStringLiteral("org.freedesktop.DBus.Introspectable"),
                                        QStringLiteral("Introspect"));
    QStringList nodes;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return nodes;
    }
    const QString xml = reply.arguments().constFirst().toString();
    const QString tag = QStringLiteral("<node name=\"");
    for (qsizetype at = xml.indexOf(tag); at >= 0; at = xml.indexOf(tag, at + 1)) {
        const qsizetype begin = at + tag.size();
        nodes << xml.mid(begin, xml.indexOf(QLatin1Char('"'), begin) - begin);
    }
    return nodes;
}

// CPU time of a process of the session, in milliseconds, from /proc.
double cpu_ms(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto after_name = text.rfind(')');
    if (after_name == std::string::npos) {
        return 0;
    }
    std::istringstream fields(text.substr(after_name + 2));
    std::string field;
    unsigned long long utime = 0;
    unsigned long long stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) {
            utime = std::stoull(field);
        } else if (i == 15) {
            stime = std::stoull(field);
        }
    }
    return double(utime + stime) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

// Gives the session's one monitor a scale, as GNOME's display settings do, through gdbus: its
// text form of mutter's nested structures is far shorter than QDBusArgument's. Returns what
// went wrong, or nothing.
QString scale_the_monitor(double scale) {
    const QStringList display_config{
        QStringLiteral("call"),          QStringLiteral("--session"),
        QStringLiteral("--timeout"),     QStringLiteral("5"),
        QStringLiteral("--dest"),        QStringLiteral("org.gnome.Mutter.DisplayConfig"),
        QStringLiteral("--object-path"), QStringLiteral("/org/gnome/Mutter/DisplayConfig"),
        QStringLiteral("--method")};
    const auto call = [&](const QString& method, const QStringList& arguments, QString* output) {
        const test_support::tool_result gdbus = test_support::run_tool(
            QStringLiteral("gdbus"),
            display_config +
                QStringList{QStringLiteral("org.gnome.Mutter.DisplayConfig.") + method} +
                arguments);
        *output = QString::fromUtf8(gdbus.output + gdbus.errors);
        return gdbus.has_succeeded();
    };
    QString state;
    if (!call(QStringLiteral("GetCurrentState"), {}, &state)) {
        return state;
    }
    const QRegularExpressionMatch serial =
        QRegularExpression(QStringLiteral("^\\(uint32 (\\d+),")).match(state);
    const QRegularExpressionMatch mode =
        QRegularExpression(QStringLiteral("'([^']+)', \\d+, \\d+, [^{]*\\{'is-current': <true>"))
            .match(state);
    if (!serial.hasMatch() || !mode.hasMatch()) {
        return QStringLiteral("no serial or current mode in: ") + state;
    }
    QString reply;
    // 1: a temporary configuration, without the dialog that asks to keep it.
    if (!call(QStringLiteral("ApplyMonitorsConfig"),
              {serial.captured(1), QStringLiteral("1"),
               QStringLiteral("[(0, 0, %1, uint32 0, true, [('Meta-0', '%2', @a{sv} {})])]")
                   .arg(scale, 0, 'f', 2)
                   .arg(mode.captured(1)),
               QStringLiteral("@a{sv} {}")},
              &reply)) {
        return reply;
    }
    return {};
}

// The id of a port of PipeWire's, "in" or "out", of a node that a process of that id made, or
// of a node of that name: from pw-dump's list of the graph's objects. 0 when there is none.
int pipewire_port(const QString& direction, qint64 process_id, const QString& node_name = {}) {
    QProcess dump;
    dump.start(QStringLiteral("pw-dump"), {});
    if (!dump.waitForFinished(10000)) {
        return 0;
    }
    const QJsonArray objects = QJsonDocument::fromJson(dump.readAllStandardOutput()).array();
    const auto props_of = [](const QJsonValue& object) {
        return object[QStringLiteral("info")][QStringLiteral("props")].toObject();
    };
    const auto number = [](const QJsonObject& props, const char* key) {
        return props[QLatin1String(key)].toVariant().toLongLong();
    };
    const auto is_of_type = [](const QJsonValue& object, const char* type) {
        return object[QStringLiteral("type")].toString() ==
               QLatin1String("PipeWire:Interface:") + QLatin1String(type);
    };
    // A process's nodes are its connections', its clients'.
    QList<qint64> clients;
    for (const auto& each : objects) {
        if (is_of_type(each, "Client") &&
            number(props_of(each), "application.process.id") == process_id) {
            clients << each[QStringLiteral("id")].toInteger();
        }
    }
    QList<qint64> nodes;
    for (const auto& each : objects) {
        const QJsonObject props = props_of(each);
        if (is_of_type(each, "Node") &&
            (clients.contains(number(props, "client.id")) ||
             (!node_name.isEmpty() && props[QStringLiteral("node.name")] == node_name))) {
            nodes << each[QStringLiteral("id")].toInteger();
        }
    }
    for (const auto& each : objects) {
        const QJsonObject props = props_of(each);
        if (is_of_type(each, "Port") && nodes.contains(number(props, "node.id")) &&
            props[QStringLiteral("port.direction")] == direction) {
            return each[QStringLiteral("id")].toInt();
        }
    }
    return 0;
}

// A control of GNOME Shell's as a screen reader finds it: by its name and role in GNOME Shell's
// tree on the session's accessibility bus.
class shell_control {
public:
    shell_control(const QString& name, const QStringList& roles) {
        if (const auto shell = tree_.application_named(QStringLiteral("gnome-shell"))) {
            control_ = tree_.find(*shell, name, roles);
        }
    }

    [[nodiscard]] bool found() const { return control_.has_value(); }
    [[nodiscard]] const QString& error() const { return tree_.error(); }
    // Whether it is on screen.
    [[nodiscard]] bool shown() const { return control_ && tree_.is_shown(*control_); }

private:
    test_support::accessibility_tree tree_;
    std::optional<test_support::accessibility_tree::node> control_;
};

} // namespace

class test_mutter_session : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void run_lists_the_pointer_outside_every_x11_window_data();
    void run_lists_the_pointer_outside_every_x11_window();
    void first_reading_after_a_pause_follows_the_pointer();
    void a_run_holds_the_screen_cast_only_while_it_samples();
    void a_run_at_a_short_interval_asks_for_the_freshest_rate();
    void the_command_reads_the_pointer_and_ends_its_screen_cast_data();
    void the_command_reads_the_pointer_and_ends_its_screen_cast();
    void measure();
    void release_ends_the_screen_cast();
    void reader_starts_over_once_mutter_ends_the_screen_cast();
    void release_during_the_first_reading_leaves_no_screen_cast_data();
    void release_during_the_first_reading_leaves_no_screen_cast();
    void a_scaled_monitor_reads_in_layout_pixels_data();
    void a_scaled_monitor_reads_in_layout_pixels();
    void gnome_shell_shows_the_screen_shared_only_during_a_run();
    void a_killed_command_leaves_no_screen_cast();
    void a_stream_linked_to_another_node_ends_the_run();
    // Last: it takes the session's PipeWire away.
    void a_restarted_pipewire_ends_the_run_with_the_failure();

private:
    QString run_once();
    void start_slow_run();
    QString finish_slow_run();
    static QString slow_run_output(position place);

    std::unique_ptr<sampling::pointer_reader> mausu_;
    wayland::mutter_pointer_reader* mutter_ = nullptr;
    std::unique_ptr<main_window> root_;
    std::unique_ptr<test_support::forwarding_ops> ops_;
    std::unique_ptr<sampling::sampling_run> run_;
    std::atomic<bool> is_running_{false};
    remote_pointer pointer_;
    // What replaces the session's PipeWire once a test has ended it.
    QProcess pipewire_;
    QProcess wireplumber_;
};

void test_mutter_session::initTestCase() {
    const QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    if (bus == nullptr || !bus->isServiceRegistered(mutter_screen_cast).value()) {
        QSKIP("not in a mutter session: run through tests/wayland/run_in_mutter.sh");
    }
    // The same choice main() makes, on mutter's own X server, before the seat has a pointer:
    // mutter's remote-desktop pointer appears at its first motion, as a remote session's does.
    QCOMPARE(test_support::xwayland_lists_a_pointer(), std::optional<bool>(false));
    QCOMPARE(x11::xcb_pointer_reader().probe_server(), x11::server_kind::xwayland);
    // The start-up knows it as mutter's own without asking it.
    session::session_start session_start;
    mausu_ = session_start.open_reader();
    const session::session_facts& facts = session_start.facts();
    QCOMPARE(facts.display, session::display_owner::compositor);
    QCOMPARE(facts.server, x11::server_kind::xwayland);
    QCOMPARE(session::choose_backend(facts), session::backend::mutter);
    mutter_ = dynamic_cast<wayland::mutter_pointer_reader*>(mausu_.get());
    QVERIFY(mutter_ != nullptr);

    QVERIFY2(pointer_.start(), qPrintable(pointer_.error()));
    root_ = std::make_unique<main_window>();
    ops_ = std::make_unique<test_support::forwarding_ops>(*root_);
    run_ = std::make_unique<sampling::sampling_run>(*ops_, *mausu_, is_running_);
    ops_->watch(*run_);
    root_->connect_actions(*run_);
    root_->show();
    QVERIFY(QTest::qWaitForWindowExposed(root_.get()));
    root_->entry_count->setText(QStringLiteral("1"));
    root_->entry_time->setText(QStringLiteral("0"));

    // The first reading sets the screen cast up, on the run's worker as in the program, and
    // waits for the first position. Until a pointer device has moved, a headless mutter shows
    // no pointer and sends no position.
    const std::optional<position> start = pointer_.move(0, 640, 700);
    QVERIFY2(start, qPrintable(pointer_.error()));
    // The move takes place after the call has returned: a reader of the test's own, set up and
    // ended here, tells when the pointer is there, moving it again until it is.
    {
        wayland::mutter_pointer_reader witness;
        QVERIFY(test_support::wait_for([&] {
            try {
                return pointer_.move(0, 640, 700) && witness.read_position() == *start;
            } catch (const std::exception&) {
                return false;
            }
        }));
    }
    QCOMPARE(
        run_once(),
        utf8("1回目: (%1, %2)\nプログラムは正常に終了しました\n").arg(start->x).arg(start->y));
    // The run has ended its screen cast; a reading of the test's own sets one up.
    QCOMPARE(mausu_->read_position(), *start);
    QVERIFY(!mutter_->stream_formats().empty());
}

void test_mutter_session::cleanupTestCase() {
    if (run_) {
        QVERIFY(test_support::wait_for([this] { return !run_->is_worker_alive(); }));
    }
    if (mausu_) {
        mausu_->release();
    }
}

// One run of one sample at interval 0, as a user starts it; returns the output.
QString test_mutter_session::run_once() {
    root_->btn_start->click();
    if (!test_support::wait_for([this] { return !run_->is_worker_alive(); })) {
        return QStringLiteral("(the run did not end)");
    }
    return root_->text_output->toPlainText();
}

// A run of two samples 1.5 s apart, long enough to be watched while it goes.
void test_mutter_session::start_slow_run() {
    root_->entry_count->setText(QStringLiteral("2"));
    root_->entry_time->setText(QStringLiteral("1.5"));
    root_->btn_start->click();
}

// Waits for the slow run's end and returns its output; later runs are quick ones again.
QString test_mutter_session::finish_slow_run() {
    const bool has_ended = test_support::wait_for([this] { return !run_->is_worker_alive(); });
    root_->entry_count->setText(QStringLiteral("1"));
    root_->entry_time->setText(QStringLiteral("0"));
    return has_ended ? root_->text_output->toPlainText() : QStringLiteral("(the run did not end)");
}

QString test_mutter_session::slow_run_output(position place) {
    return utf8("1回目: (%1, %2)\n2回目: (%1, %2)\nプログラムは正常に終了しました\n")
        .arg(place.x)
        .arg(place.y);
}

void test_mutter_session::run_lists_the_pointer_outside_every_x11_window_data() {
    QTest::addColumn<int>("monitor");
    QTest::addColumn<QPoint>("offset");
    // Each row's place differs from the one before, so a reading that doesn't follow the
    // pointer shows.
    QTest::newRow("first monitor, top-left pixel") << 0 << QPoint(0, 0);
    QTest::newRow("first monitor, bottom-right pixel") << 0 << QPoint(1279, 719);
    QTest::newRow("first monitor, left edge") << 0 << QPoint(3, 500);
    QTest::newRow("second monitor") << 1 << QPoint(17, 23);
    QTest::newRow("second monitor, bottom-right pixel") << 1 << QPoint(799, 599);
    QTest::newRow("back on the first monitor") << 0 << QPoint(1200, 40);
}

void test_mutter_session::run_lists_the_pointer_outside_every_x11_window() {
    QFETCH(int, monitor);
    QFETCH(QPoint, offset);
    if (std::size_t(monitor) >= pointer_.monitors().size()) {
        QSKIP("the session has fewer monitors");
    }
    const std::optional<position> place =
        pointer_.move(std::size_t(monitor), offset.x(), offset.y());
    QVERIFY2(place, qPrintable(pointer_.error()));
    QVERIFY2(!root_->frameGeometry().contains(place->x, place->y),
             "the place must be outside the program's window, where XWayland is blind");

    // mutter moves the pointer and sends its metadata after the call has returned.
    QVERIFY(test_support::wait_for([&] { return mausu_->read_position() == *place; }));
    QCOMPARE(
        run_once(),
        utf8("1回目: (%1, %2)\nプログラムは正常に終了しました\n").arg(place->x).arg(place->y));
}

// Streams nobody reads are paused; the reading that restarts them must not return the place
// the pointer had before. A run of a long interval reads so; the reader alone shows it faster.
void test_mutter_session::first_reading_after_a_pause_follows_the_pointer() {
    (void)mausu_->read_position();
    // Longer than the reader waits before it pauses, with nothing read meanwhile.
    QTest::qWait(7000);
    const std::optional<position> place = pointer_.move(0, 900, 650);
    QVERIFY2(place, qPrintable(pointer_.error()));
    QCOMPARE(mausu_->read_position(), *place);
}

// GNOME Shell shows that the screen is being shared while any screen cast runs: the program's
// may run only while a run samples, and must be up by the end of the run's first interval.
void test_mutter_session::a_run_holds_the_screen_cast_only_while_it_samples() {
    const QStringList idle{pointer_.screen_cast_session()};
    // A run ends whatever screen cast the reader held before it.
    QVERIFY(!run_once().isEmpty());
    QVERIFY(test_support::wait_for([&] { return screen_cast_session_nodes() == idle; }));

    const std::optional<position> place = pointer_.move(1, 300, 500);
    QVERIFY2(place, qPrintable(pointer_.error()));
    start_slow_run();
    // Set up while the first interval passes, before the first line.
    QVERIFY(test_support::wait_for([&] { return screen_cast_session_nodes().size() == 2; }));
    QCOMPARE(root_->text_output->toPlainText(), QString());
    QCOMPARE(finish_slow_run(), slow_run_output(*place));
    QVERIFY(test_support::wait_for([&] { return screen_cast_session_nodes() == idle; }));
}

void test_mutter_session::the_command_reads_the_pointer_and_ends_its_screen_cast_data() {
    QTest::addColumn<int>("monitor");
    QTest::addColumn<QPoint>("offset");
    QTest::addColumn<bool>("has_display");
    QTest::addColumn<bool>("is_interrupted");
    QTest::newRow("second monitor, no DISPLAY") << 1 << QPoint(400, 300) << false << false;
    QTest::newRow("first monitor, on Xwayland") << 0 << QPoint(1000, 600) << true << false;
    QTest::newRow("Ctrl-C in an hour-long wait, no DISPLAY")
        << 0 << QPoint(60, 650) << false << true;
}

void test_mutter_session::the_command_reads_the_pointer_and_ends_its_screen_cast() {
    QFETCH(int, monitor);
    QFETCH(QPoint, offset);
    QFETCH(bool, has_display);
    QFETCH(bool, is_interrupted);
    if (std::size_t(monitor) >= pointer_.monitors().size()) {
        QSKIP("the session has fewer monitors");
    }
    const std::optional<position> place =
        pointer_.move(std::size_t(monitor), offset.x(), offset.y());
    QVERIFY2(place, qPrintable(pointer_.error()));
    QVERIFY(test_support::wait_for([&] { return mausu_->read_position() == *place; }));
    const QStringList sessions_before = screen_cast_session_nodes();
    const QProcessEnvironment environment = has_display ? QProcessEnvironment::systemEnvironment()
                                                        : test_support::environment_without_x();
    const QString line = utf8("%1 %2\n").arg(place->x).arg(place->y);

    if (!is_interrupted) {
        const test_support::finished_command command =
            test_support::run_command({utf8("--format=plain")}, environment);
        QCOMPARE(command.errors, QString());
        QCOMPARE(command.status, 0);
        QCOMPARE(command.output, line);
    } else {
        // An hour-long wait, with the run's screen cast set up as it begins.
        test_support::running_command command({utf8("-c3"), utf8("-i3600"), utf8("-fplain")},
                                              environment);
        QVERIFY(command.wait_until_asleep(
            [&] { return screen_cast_session_nodes().size() > sessions_before.size(); }));
        QVERIFY(command.send(SIGINT));
        const test_support::finished_command ended = command.finish();
        QCOMPARE(ended.status, 128 + SIGINT);
        QCOMPARE(ended.output, QString());
        QCOMPARE(ended.errors, utf8("強制停止されました\n"));
    }
    // The command ended its screen cast on its way out.
    QVERIFY(
        test_support::wait_for([&] { return screen_cast_session_nodes() == sessions_before; }));
}

// Readings closer than mutter's economical frame interval would repeat stale positions; a run
// that takes them asks for the monitor's full rate, and one that doesn't leaves mutter the
// economical one.
void test_mutter_session::a_run_at_a_short_interval_asks_for_the_freshest_rate() {
    const auto rates_of_a_run = [this](std::chrono::nanoseconds interval) {
        mausu_->run_begins(interval);
        (void)mausu_->read_position();
        const std::vector<std::string> formats = mutter_->stream_formats();
        mausu_->run_ended();
        QStringList rates;
        for (const std::string& format : formats) {
            rates << QString::fromStdString(format.substr(format.find(" max ")));
        }
        return rates;
    };
    mausu_->run_ended(); // the test's own readings hold a screen cast
    const auto streams = qsizetype(pointer_.monitors().size());
    QCOMPARE(rates_of_a_run(std::chrono::milliseconds(10)),
             QStringList(streams, QStringLiteral(" max 60/1 fps")));
    QCOMPARE(rates_of_a_run(std::chrono::milliseconds(100)),
             QStringList(streams, QStringLiteral(" max 10/1 fps")));
    QCOMPARE(rates_of_a_run(std::chrono::nanoseconds(0)),
             QStringList(streams, QStringLiteral(" max 60/1 fps")));
}

// Figures for the benchmark, printed only with MOUSE_COORDS_MUTTER_MEASURE=1.
void test_mutter_session::measure() {
    if (!qEnvironmentVariableIsSet("MOUSE_COORDS_MUTTER_MEASURE")) {
        QSKIP("set MOUSE_COORDS_MUTTER_MEASURE=1 to measure");
    }
    using clock = std::chrono::steady_clock;
    for (const std::string& format : mutter_->stream_formats()) {
        std::printf("MEASURE stream format: %s\n", format.c_str());
    }
    // How late a run's first line comes after its first interval: the screen cast is set up
    // while that interval passes.
    for (const double interval : {0.0, 0.1, 0.5, 5.0}) {
        mausu_->run_ended(); // nothing held, as between runs
        QTest::qWait(500);
        const auto start = clock::now();
        mausu_->run_begins(std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::duration<double>(interval)));
        std::this_thread::sleep_for(std::chrono::duration<double>(interval));
        (void)mausu_->read_position();
        const double late_ms =
            std::chrono::duration<double, std::milli>(clock::now() - start).count() -
            interval * 1e3;
        std::printf("MEASURE first line at interval %.1f s: %.1f ms after the interval\n",
                    interval, late_ms);
    }
    QVERIFY(pointer_.move(0, 100, 100));
    QVERIFY(test_support::wait_for([&] { return mausu_->read_position() == position{100, 100}; }));

    constexpr int readings = 200000;
    auto start = clock::now();
    for (int i = 0; i < readings; ++i) {
        (void)mausu_->read_position();
    }
    const double per_reading_us =
        std::chrono::duration<double, std::micro>(clock::now() - start).count() / readings;
    std::printf("MEASURE read_position: %.3f us\n", per_reading_us);

    std::vector<double> latencies;
    for (int i = 0; i < 40; ++i) {
        const int x = 200 + (i % 2) * 500 + i;
        start = clock::now();
        const auto place = pointer_.move(0, x, 600);
        QVERIFY(place);
        while (mausu_->read_position() != *place) {
            QVERIFY2(clock::now() - start < std::chrono::seconds(3),
                     qPrintable(QStringLiteral("stuck at %1, %2 instead of %3, %4")
                                    .arg(mausu_->read_position().x)
                                    .arg(mausu_->read_position().y)
                                    .arg(place->x)
                                    .arg(place->y)));
        }
        latencies.push_back(
            std::chrono::duration<double, std::milli>(clock::now() - start).count());
        QTest::qWait(30);
    }
    std::sort(latencies.begin(), latencies.end());
    std::printf("MEASURE motion to reading: median %.2f ms, min %.2f, max %.2f over %zu\n",
                latencies[latencies.size() / 2], latencies.front(), latencies.back(),
                latencies.size());

    // The session's processes: mutter started this test through a shell.
    const pid_t shell = getppid();
    pid_t mutter = 0;
    {
        std::ifstream stat("/proc/" + std::to_string(shell) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string state;
        fields >> state >> mutter;
    }
    std::vector<std::pair<std::string, pid_t>> others{{"mutter", mutter}};
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool is_pid = false;
        const pid_t pid = entry.toInt(&is_pid);
        if (!is_pid) {
            continue;
        }
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        std::getline(comm, name);
        std::ifstream environ("/proc/" + std::to_string(pid) + "/environ");
        const std::string env((std::istreambuf_iterator<char>(environ)), {});
        const bool is_ours =
            env.find("XDG_RUNTIME_DIR=" + runtime.toStdString() + '\0') != std::string::npos;
        if (is_ours && (name == "pipewire" || name == "wireplumber" || name == "Xwayland")) {
            others.emplace_back(name, pid);
        }
    }
    auto report = [&](const char* what, auto&& during) {
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        std::vector<double> others_before;
        others_before.reserve(others.size());
        for (const auto& [name, pid] : others) {
            others_before.push_back(cpu_ms(pid));
        }
        during();
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        auto ms = [](const rusage& r) {
            return (double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1e3) +
                   (double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e3);
        };
        std::printf("MEASURE CPU over 5 s %s: test process %.1f ms", what, ms(after) - ms(before));
        for (std::size_t i = 0; i < others.size(); ++i) {
            std::printf(", %s %.1f ms", others[i].first.c_str(),
                        cpu_ms(others[i].second) - others_before[i]);
        }
        std::printf("\n");
    };
    auto move_for_5_s = [&] {
        const auto end = clock::now() + std::chrono::seconds(5);
        for (int i = 0; clock::now() < end; ++i) {
            (void)pointer_.move(0, 100 + (i % 400), 650);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    };
    // How far readings trail a pointer that keeps moving, as a hand moves it, one step every
    // 8 ms: the moves above come one at a time, and mutter sends a lone motion at once where it
    // holds back one that follows another within its frame interval.
    auto trail_a_moving_pointer = [&](const std::string& name) {
        struct seen {
            clock::time_point at;
            int x = 0;
        };
        std::vector<seen> moves;
        std::vector<seen> readings;
        readings.reserve(100000);
        std::atomic<bool> is_done{false};
        std::thread reader([&] {
            int last = -1;
            while (!is_done) {
                try {
                    const position p = mausu_->read_position();
                    if (p.x != last && readings.size() < readings.capacity()) {
                        readings.push_back({clock::now(), p.x});
                        last = p.x;
                    }
                } catch (const std::exception&) {
                    return;
                }
            }
        });
        // From a place left of every step, so that no reading shows a step before it is made.
        const auto start = pointer_.move(0, 90, 640);
        (void)test_support::wait_for([&] { return mausu_->read_position() == start; });
        for (int i = 0; i < 250; ++i) {
            const auto at = clock::now();
            if (!pointer_.move(0, 100 + i, 640)) {
                break;
            }
            moves.push_back({at, 100 + i});
            std::this_thread::sleep_for(std::chrono::milliseconds(8));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        is_done = true;
        reader.join();
        // A reading shows a move once it shows that step or a later one.
        std::vector<double> behind;
        for (const seen& move : moves) {
            const auto shown = std::find_if(readings.begin(), readings.end(), [&](const seen& r) {
                return r.at >= move.at && r.x >= move.x && r.x < 100 + 250;
            });
            if (shown != readings.end()) {
                behind.push_back(std::max(
                    0.0, std::chrono::duration<double, std::milli>(shown->at - move.at).count()));
            }
        }
        std::sort(behind.begin(), behind.end());
        QVERIFY(!behind.empty());
        std::printf("MEASURE %s: moving pointer to reading: median %.2f ms, 90%% %.2f, max %.2f "
                    "over %zu moves, %zu distinct readings\n",
                    name.c_str(), behind[behind.size() / 2], behind[behind.size() * 9 / 10],
                    behind.back(), behind.size(), readings.size());
    };
    // A run at each interval, reading on a thread of its own as sampling_run's worker does,
    // with the frame rate it asks for.
    for (const double interval : {0.0, 0.1, 1.0}) {
        const std::string name = "at interval " + std::to_string(interval).substr(0, 3) + " s";
        mausu_->run_ended();
        mausu_->run_begins(std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::duration<double>(interval)));
        (void)mausu_->read_position();
        for (const std::string& format : mutter_->stream_formats()) {
            std::printf("MEASURE run %s: stream format %s\n", name.c_str(), format.c_str());
        }
        trail_a_moving_pointer("run " + name);
        std::atomic<bool> is_done{false};
        std::thread run([&] {
            while (!is_done) {
                try {
                    (void)mausu_->read_position();
                } catch (const std::exception&) {
                    return;
                }
                std::this_thread::sleep_for(std::chrono::duration<double>(interval));
            }
        });
        report(("run " + name + ", pointer still").c_str(), [] { QTest::qWait(5000); });
        report(("run " + name + ", moving the pointer every 10 ms").c_str(), move_for_5_s);
        is_done = true;
        run.join();
        mausu_->run_ended();
    }
    // Readings outside a run, as the test's own, at the economical rate.
    (void)mausu_->read_position();
    trail_a_moving_pointer("readings outside a run");
    report("idle", [] { QTest::qWait(5000); });
    QTest::qWait(3000);
    report("idle, streams paused", [] { QTest::qWait(5000); });
    const auto resume_start = clock::now();
    (void)mausu_->read_position();
    std::printf("MEASURE first reading after the pause: %.2f ms\n",
                std::chrono::duration<double, std::milli>(clock::now() - resume_start).count());
    report("moving the pointer every 10 ms", move_for_5_s);
    // What the session costs without the screen cast.
    mausu_->release();
    report("idle, after release", [] { QTest::qWait(5000); });
    report("moving the pointer every 10 ms, after release", move_for_5_s);
    std::fflush(stdout);
}

void test_mutter_session::release_ends_the_screen_cast() {
    (void)mausu_->read_position();
    QStringList sessions = screen_cast_session_nodes();
    // The reader's own session and the one that moves the pointer.
    QCOMPARE(sessions.size(), 2);
    mausu_->release();
    sessions = screen_cast_session_nodes();
    QCOMPARE(sessions, QStringList{pointer_.screen_cast_session()});
    // And a reading after it fails rather than repeat the last position.
    QVERIFY_THROWS_EXCEPTION(std::exception, mausu_->read_position());
}

// mutter may end a screen cast on its own (a monitor unplugged, the session's screen casts
// stopped by the user): a reading must then fail, not repeat the last position, and the one
// after it set a new screen cast up.
void test_mutter_session::reader_starts_over_once_mutter_ends_the_screen_cast() {
    wayland::mutter_pointer_reader mausu;
    const std::optional<position> place = pointer_.move(0, 30, 30);
    QVERIFY2(place, qPrintable(pointer_.error()));
    QVERIFY(test_support::wait_for([&] { return mausu.read_position() == *place; }));
    QStringList sessions = screen_cast_session_nodes();
    sessions.removeAll(pointer_.screen_cast_session());
    QCOMPARE(sessions.size(), 1);
    const QDBusMessage stopped =
        bus_call(mutter_screen_cast, screen_cast_sessions + QLatin1Char('/') + sessions.first(),
                 QStringLiteral("org.gnome.Mutter.ScreenCast.Session"), QStringLiteral("Stop"));
    QCOMPARE(stopped.type(), QDBusMessage::ReplyMessage);
    QVERIFY(test_support::wait_for([&] {
        try {
            (void)mausu.read_position();
            return false;
        } catch (const std::exception&) {
            return true;
        }
    }));

    const std::optional<position> again = pointer_.move(0, 60, 70);
    QVERIFY2(again, qPrintable(pointer_.error()));
    QVERIFY(test_support::wait_for([&] {
        try {
            return mausu.read_position() == *again;
        } catch (const std::exception&) {
            return false;
        }
    }));
    QCOMPARE(screen_cast_session_nodes().size(), 2);
}

// main() releases the reader on the way out, maybe while a worker is setting it up: whatever
// the moment, the worker's reading ends and no screen cast stays behind.
void test_mutter_session::release_during_the_first_reading_leaves_no_screen_cast_data() {
    QTest::addColumn<int>("delay_ms");
    QTest::addColumn<bool>("is_begun_by_a_run");
    // Each delay lands the release in some step of the set-up on most machines; every step
    // must come out clean, whether a reading or the start of a run began it.
    for (const bool is_run : {false, true}) {
        const char* by = is_run ? ", set up by a run" : "";
        QTest::addRow("before it starts%s", by) << 0 << is_run;
        QTest::addRow("early in the calls to mutter%s", by) << 5 << is_run;
        QTest::addRow("while the streams start%s", by) << 40 << is_run;
        QTest::addRow("while PipeWire connects%s", by) << 120 << is_run;
        QTest::addRow("after the first position%s", by) << 1500 << is_run;
    }
}

void test_mutter_session::release_during_the_first_reading_leaves_no_screen_cast() {
    QFETCH(int, delay_ms);
    QFETCH(bool, is_begun_by_a_run);
    const QStringList before = screen_cast_session_nodes();
    wayland::mutter_pointer_reader mausu;
    std::atomic<bool> is_done{false};
    std::thread worker([&] {
        if (is_begun_by_a_run) {
            mausu.run_begins(std::chrono::milliseconds(100));
        }
        try {
            (void)mausu.read_position();
        } catch (const std::exception&) {
            // Failing is one way for a reading to end after a release.
        }
        if (is_begun_by_a_run) {
            mausu.run_ended();
        }
        is_done = true;
    });
    QTest::qWait(delay_ms);
    mausu.release();
    const bool has_ended = test_support::wait_for([&] { return is_done.load(); });
    worker.join();
    QVERIFY(has_ended);
    QCOMPARE(screen_cast_session_nodes(), before);
    QVERIFY_THROWS_EXCEPTION(std::exception, mausu.read_position());
}

// In a logical layout, a scaled monitor's stream counts physical pixels, the layout logical
// ones: a reading divides by the monitor's scale, or every reading there is wrong.
void test_mutter_session::a_scaled_monitor_reads_in_layout_pixels_data() {
    QTest::addColumn<double>("scale");
    QTest::addColumn<QPoint>("stream_point");
    const QPoint inside(1501, 901);
    // The monitor's bottom-right pixel lies in the layout only where its size there is
    // mutter's own.
    const QPoint last(1919, 1079);
    QTest::newRow("2") << 2.0 << inside;
    QTest::newRow("1.5") << 1.5 << inside;
    QTest::newRow("1.25") << 1.25 << inside;
    QTest::newRow("1.5, the bottom-right pixel") << 1.5 << last;
    QTest::newRow("1.25, the bottom-right pixel") << 1.25 << last;
}

void test_mutter_session::a_scaled_monitor_reads_in_layout_pixels() {
    QFETCH(double, scale);
    QFETCH(QPoint, stream_point);
    if (!qEnvironmentVariableIsSet("MOUSE_COORDS_MUTTER_LOGICAL")) {
        QSKIP("needs a logical layout: MOUSE_COORDS_MUTTER_LOGICAL=1");
    }
    if (pointer_.monitors().size() != 1 || pointer_.monitors().front().size != QSize(1920, 1080)) {
        QSKIP("needs one 1920x1080 monitor, which takes every scale of the table");
    }
    const QString refused = scale_the_monitor(scale);
    QVERIFY2(refused.isEmpty(), qPrintable(refused));
    // The new layout ended every screen cast: a new one moves the pointer, in stream pixels.
    remote_pointer scaled;
    QVERIFY(test_support::wait_for([&] { return scaled.start(); }));
    QVERIFY2(scaled.move(0, stream_point.x(), stream_point.y()), qPrintable(scaled.error()));
    const QPoint origin = scaled.monitors().front().origin;
    const position place{origin.x() + int(std::floor(stream_point.x() / scale)),
                         origin.y() + int(std::floor(stream_point.y() / scale))};
    // The Xwayland of mutter 47 and later counts in the monitor's own pixels where it is scaled
    // (native scaling), older ones in the layout's: the window's frame in the layout's pixels.
    const double x_per_layout_pixel = root_->screen()->geometry().width() / (1920.0 / scale);
    const QRectF frame(QPointF(root_->frameGeometry().topLeft()) / x_per_layout_pixel,
                       QSizeF(root_->frameGeometry().size()) / x_per_layout_pixel);
    QVERIFY2(!frame.contains(place.x, place.y),
             "the place must be outside the program's window, where XWayland is blind");

    (void)test_support::wait_for([&] {
        try {
            return mausu_->read_position() == place;
        } catch (const std::exception&) {
            return false; // the reader's own screen cast ended with the old layout
        }
    });
    QCOMPARE(mausu_->read_position(), place);
    QCOMPARE(run_once(),
             utf8("1回目: (%1, %2)\nプログラムは正常に終了しました\n").arg(place.x).arg(place.y));
}

// GNOME Shell tells the user that the screen is being shared, in its top bar, while any screen
// cast runs: between runs the program must leave it dark. Read as a screen reader reads it.
void test_mutter_session::gnome_shell_shows_the_screen_shared_only_during_a_run() {
    if (!QDBusConnection::sessionBus()
             .interface()
             ->isServiceRegistered(QStringLiteral("org.gnome.Shell"))
             .value()) {
        QSKIP("not in a GNOME Shell session: run through tests/wayland/run_in_gnome_shell.sh");
    }
    const shell_control sharing(QStringLiteral("Stop Screen Sharing"),
                                test_support::button_roles());
    QVERIFY2(sharing.found(), qPrintable(sharing.error()));
    // GNOME Shell keeps the indicator for at least 5 s after it lights.
    constexpr int lit_at_least_ms = 5000;
    constexpr int margin_ms = 5000;
    // The test's own remote-desktop session shares the screen too; the pointer stays put.
    const std::optional<position> place = pointer_.move(0, 700, 300);
    QVERIFY2(place, qPrintable(pointer_.error()));
    QVERIFY(test_support::wait_for([&] { return mausu_->read_position() == *place; }));
    QVERIFY2(pointer_.stop(), qPrintable(pointer_.error()));

    // After runs, and a reading of the test's own that a run ended.
    QVERIFY(!run_once().isEmpty());
    QVERIFY2(test_support::wait_for([&] { return !sharing.shown(); }, lit_at_least_ms + margin_ms),
             "the screen is shown as shared between runs");

    start_slow_run();
    QVERIFY2(test_support::wait_for([&] { return sharing.shown(); }),
             "the screen is not shown as shared during a run");
    QVERIFY(run_->is_worker_alive());
    QCOMPARE(finish_slow_run(), slow_run_output(*place));

    QVERIFY2(test_support::wait_for([&] { return !sharing.shown(); }, lit_at_least_ms + margin_ms),
             "the screen is still shown as shared after the run");
}

// mutter ends a screen cast whose program left the bus, as a killed one does: nothing of the
// program's outlives it.
void test_mutter_session::a_killed_command_leaves_no_screen_cast() {
    const std::optional<position> place = pointer_.move(0, 120, 640);
    QVERIFY2(place, qPrintable(pointer_.error()));
    const QStringList sessions_before = screen_cast_session_nodes();
    test_support::running_command command({utf8("-c1000000"), utf8("-i0.05"), utf8("-fplain")},
                                          test_support::environment_without_x());
    const QString line = utf8("%1 %2\n").arg(place->x).arg(place->y);
    QVERIFY(test_support::wait_for([&] { return command.output_so_far().endsWith(line); }));
    QVERIFY(screen_cast_session_nodes().size() > sessions_before.size());

    QVERIFY(command.send(SIGKILL));

    QVERIFY(
        test_support::wait_for([&] { return screen_cast_session_nodes() == sessions_before; }));
}

// A stream fed by another node than mutter's, as one that a session manager linked to a camera
// would be, brings frames with no position of the pointer's: the run ends with the failure
// line rather than read on.
void test_mutter_session::a_stream_linked_to_another_node_ends_the_run() {
    const std::optional<position> place = pointer_.move(0, 300, 500);
    QVERIFY2(place, qPrintable(pointer_.error()));
    const QString line = utf8("%1 %2\n").arg(place->x).arg(place->y);
    test_support::running_command command({utf8("-c1000000"), utf8("-i0.05"), utf8("-fplain")},
                                          test_support::environment_without_x());
    QVERIFY(test_support::wait_for([&] { return command.output_so_far().endsWith(line); }));
    // Another node: a source of PipeWire's own, which lives as long as the pw-cli that made it.
    QProcess other_node;
    other_node.start(QStringLiteral("pw-cli"), {});
    other_node.write("create-node adapter { factory.name=support.null-audio-sink "
                     "node.name=mouse-coords-test-source media.class=Audio/Source/Virtual "
                     "audio.position=MONO }\n");
    int from = 0;
    int to = 0;
    QVERIFY2(test_support::wait_for([&] {
                 from = pipewire_port(utf8("out"), -1, utf8("mouse-coords-test-source"));
                 to = pipewire_port(utf8("in"), command.pid());
                 return from != 0 && to != 0;
             }),
             "no port of the other node's, or none of the command's stream");

    QProcess link;
    link.start(QStringLiteral("pw-link"), {QString::number(from), QString::number(to)});
    QVERIFY(link.waitForFinished(10000));
    QVERIFY2(test_support::wait_for([&] { return !command.is_running(); }),
             "the command read on from a stream linked to another node");
    const test_support::finished_command ended = command.finish();
    QCOMPARE(ended.status, 1);
    QVERIFY2(ended.errors.startsWith(utf8("エラーが発生しました: PipeWire が GNOME の画面共有の"
                                          "ストリームを別のノード（")),
             qPrintable(ended.errors));
    other_node.kill();
    other_node.waitForFinished();
}

// PipeWire restarted under a run (an update, a crash): no buffer comes any more, and the
// latest position would go stale. The run ends with the failure line, and the next one reads
// through the new PipeWire.
void test_mutter_session::a_restarted_pipewire_ends_the_run_with_the_failure() {
    const auto pipewire_pid =
        static_cast<pid_t>(qEnvironmentVariableIntValue("MOUSE_COORDS_PIPEWIRE_PID"));
    if (pipewire_pid <= 0) {
        QSKIP("the runner names no PipeWire of the session's");
    }
    const std::optional<position> place = pointer_.move(0, 200, 210);
    QVERIFY2(place, qPrintable(pointer_.error()));
    const QString line = utf8("%1 %2\n").arg(place->x).arg(place->y);
    test_support::running_command command({utf8("-c1000000"), utf8("-i0.1"), utf8("-fplain")},
                                          test_support::environment_without_x());
    QVERIFY(test_support::wait_for([&] { return command.output_so_far().endsWith(line); }));

    QCOMPARE(::kill(pipewire_pid, SIGKILL), 0);
    // Within the interval and the few seconds a reading may wait.
    QVERIFY(test_support::wait_for([&] { return !command.is_running(); }, 10000));
    const test_support::finished_command ended = command.finish();
    QCOMPARE(ended.status, 1);
    QVERIFY2(ended.errors.startsWith(utf8("エラーが発生しました: ")), qPrintable(ended.errors));

    // The session manager goes with PipeWire; both come back as a session restarts them.
    for (QProcess* service : {&pipewire_, &wireplumber_}) {
        service->setStandardOutputFile(QProcess::nullDevice());
        service->setStandardErrorFile(QProcess::nullDevice());
    }
    // The old socket file stays behind until the new PipeWire listens on it.
    const std::string socket =
        qEnvironmentVariable("XDG_RUNTIME_DIR").toStdString() + "/pipewire-0";
    const auto is_listening = [&] {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        socket.copy(address.sun_path, sizeof address.sun_path - 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool is_connected =
            ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return is_connected;
    };
    QVERIFY(!is_listening());
    pipewire_.start(utf8("pipewire"), {});
    QVERIFY2(test_support::wait_for(is_listening), qPrintable(pipewire_.errorString()));
    wireplumber_.start(utf8("wireplumber"), {});
    test_support::finished_command again;
    QVERIFY(test_support::wait_for(
        [&] {
            again = test_support::run_command({utf8("-fplain")},
                                              test_support::environment_without_x());
            return again.status == 0;
        },
        20000));
    QCOMPARE(again.output, line);
}

int main(int argc, char* argv[]) {
    // The window and the reader must share mutter's X server, as in the program.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    test_mutter_session test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_mutter_session.moc"
