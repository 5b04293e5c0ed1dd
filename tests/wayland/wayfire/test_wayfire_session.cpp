// Runs inside Wayfire 0.10 or later, started by run_in_wayfire.sh with the ipc and ipc-rules
// plugins and Xwayland; the test is one of Wayfire's autostart programs, and so has
// WAYFIRE_SOCKET as the user's programs there have. The seat has no pointer until the test
// makes one of its own. Two outputs side by side: 1280×720 at scale 1, then 1920×1080 at
// scale 1.5 (1280×720 logical). Where a Wayfire has to end or lack a plugin, the test starts
// one of its own beside the session's.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <memory>

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include "own_wayfire.hpp"
#include "sampling/sampling_run.hpp"
#include "session/reader_for_session.hpp"
#include "session/session_start.hpp"
#include "support/command_runner.hpp"
#include "support/reading_text.hpp"
#include "support/utf8.hpp"
#include "support/wait_for.hpp"
#include "support/window_run.hpp"
#include "wayland/wayfire/wayfire_pointer_reader.hpp"
#include "wlr_virtual_pointer.hpp"
#include "x11/xcb_pointer_reader.hpp"
#include "x11/xwayland_probe.hpp"

using test_support::plain;
using test_support::reading;

namespace {

using test_support::utf8;

// Both outputs in logical pixels: 1280 + 1280 wide and 720 high. The virtual pointer's absolute
// moves are given against this whole area, so it has to change with the outputs.
const QRect layout(0, 0, 2560, 720);
const QString finished = utf8("プログラムは正常に終了しました\n");

std::string session_socket() {
    return qEnvironmentVariable("WAYFIRE_SOCKET").toStdString();
}

std::string session_runtime_dir() {
    return qEnvironmentVariable("XDG_RUNTIME_DIR").toStdString();
}

} // namespace

// The tests in the session's Wayfire share one virtual pointer and place it themselves before they
// read, so none relies on where another left it. The tests that need a Wayfire to end or to lack a
// plugin use own_wayfire, since this program depends on the session's.
class test_wayfire_session : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void readings_are_the_true_points_data();
    void readings_are_the_true_points();
    void without_ipc_rules_the_overlay_reads_it();
    void a_wayfire_that_ends_during_a_run_ends_it_with_the_failure_data();
    void a_wayfire_that_ends_during_a_run_ends_it_with_the_failure();
    void measure_for_the_benchmark();
    void cleanupTestCase();

private:
    std::unique_ptr<test_support::wlr_virtual_pointer> hand_;
};

void test_wayfire_session::initTestCase() {
    hand_ = std::make_unique<test_support::wlr_virtual_pointer>();
    QVERIFY2(hand_->is_ready(), "Wayfire offers no zwlr_virtual_pointer_manager_v1");

    QVERIFY(!session_socket().empty());
    session::session_start start;
    const auto mausu = start.open_reader();
    const session::session_facts& facts = start.facts();
    // Wayfire's own Xwayland, known without asking it.
    QCOMPARE(facts.display, session::display_owner::compositor);
    QCOMPARE(facts.server, x11::server_kind::xwayland);
    QVERIFY(facts.has_wayfire_cursor);
    QCOMPARE(session::choose_backend(facts), session::backend::wayfire);
}

// "place" is the logical pixel expected back, and "fraction" is added to it by a second, relative
// move, because a QPoint holds whole numbers.
void test_wayfire_session::readings_are_the_true_points_data() {
    QTest::addColumn<QPoint>("place");
    QTest::addColumn<QPointF>("fraction");
    const QPointF none;
    QTest::newRow("first output") << QPoint(300, 200) << none;
    QTest::newRow("first output, bottom-right pixel") << QPoint(1279, 719) << none;
    QTest::newRow("output at scale 1.5, left edge") << QPoint(1280, 5) << none;
    // 101 logical pixels into the second output are 151.5 of its real ones, and 333 down are
    // 499.5. The reading has to stay in logical pixels and not pick up a rounding from the scale.
    QTest::newRow("output at scale 1.5, odd pixel") << QPoint(1381, 333) << none;
    QTest::newRow("output at scale 1.5, bottom-right pixel") << QPoint(2559, 719) << none;
    // 400.75 has to read as 400, where rounding to the nearest would give 401. The fractions used
    // are multiples of 1/256, the step of Wayland's fixed-point numbers, so they arrive exactly.
    QTest::newRow("a fraction into a pixel") << QPoint(400, 300) << QPointF(0.75, 0.25);
    QTest::newRow("a fraction into a pixel at scale 1.5")
        << QPoint(2001, 401) << QPointF(0.5, 0.875);
}

void test_wayfire_session::readings_are_the_true_points() {
    QFETCH(QPoint, place);
    QFETCH(QPointF, fraction);
    QVERIFY(hand_ != nullptr);
    QVERIFY(hand_->move_to(place, layout));
    QVERIFY(hand_->move_by(fraction));
    // Wayfire has taken the motion once the virtual pointer's round trip is back, and answers
    // from the same state: no wait.
    wayland::wayfire_pointer_reader reader(session_socket(), session_runtime_dir());
    QCOMPARE(reading(reader), plain(place));

    for (const bool has_display : {true, false}) {
        const auto command = test_support::run_command(
            {utf8("-f"), utf8("plain")}, has_display ? QProcessEnvironment::systemEnvironment()
                                                     : test_support::environment_without_x());
        QCOMPARE(command.errors, QString());
        QCOMPARE(command.output, plain(place) + QStringLiteral("\n"));
        QCOMPARE(command.status, 0);
    }

    // The window, on Wayfire's Xwayland, with the reader its session gets.
    session::session_start start;
    test_support::window_run window(start.open_reader());
    QVERIFY(window.is_exposed());
    const QString line = utf8("回目: (%1, %2)\n").arg(place.x()).arg(place.y());
    QCOMPARE(window.run_to_end(QStringLiteral("2"), QStringLiteral("0")),
             QStringLiteral("1") + line + QStringLiteral("2") + line + finished);
}

void test_wayfire_session::without_ipc_rules_the_overlay_reads_it() {
    // A Wayfire with ipc alone knows no such method, and isn't chosen.
    {
        // The block ends this Wayfire before the rest of the test goes back to the session's.
        test_support::own_wayfire wayfire(QStringLiteral("ipc"));
        QVERIFY(wayfire.is_up());
        wayland::wayfire_pointer_reader reader(wayfire.ipc_socket(), wayfire.runtime_dir());
        // Asked repeatedly, since the first readings of a Wayfire just started may fail for other
        // reasons than the missing method. Once this text has come, the IPC is known to answer,
        // and wayfire_answers below judges the plugin and not the start-up.
        QVERIFY2(test_support::wait_for(
                     [&] { return reading(reader).contains(utf8("（No such method found!）")); }),
                 qPrintable(reading(reader)));
        QCOMPARE(wayland::wayfire_answers(wayfire.ipc_socket(), wayfire.runtime_dir()),
                 wayland::wayfire_answer::tells_nothing);
    }

    // A program that can't reach the IPC (started where WAYFIRE_SOCKET isn't set, or before
    // the plugins were added) reads through an overlay.
    QProcessEnvironment without_ipc = test_support::environment_without_x();
    // Taking X away leaves WAYFIRE_SOCKET in place; with both gone the command has neither the IPC
    // nor Xwayland to read from.
    without_ipc.remove(QStringLiteral("WAYFIRE_SOCKET"));
    const QPoint place(1500, 400);
    QVERIFY(hand_->move_to(place, layout));
    const auto command = test_support::run_command({utf8("-f"), utf8("plain")}, without_ipc);
    QCOMPARE(command.errors, QString());
    QCOMPARE(command.output, plain(place) + QStringLiteral("\n"));

    // With a button held down on another program's window, Wayfire gives the pointer to no
    // other surface until it is let go, and nothing can read it: the failure says how to turn
    // the IPC on.
    QWidget window;
    window.showFullScreen();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(200);
    // The pointer has to be over this window before the button goes down, because the press ties
    // it to the surface it is on.
    QVERIFY(hand_->move_to(window.mapToGlobal(window.rect().center()), layout));
    QVERIFY(hand_->hold_button(true));
    const auto held = test_support::run_command({utf8("-f"), utf8("plain")}, without_ipc);
    // Let go before anything is compared: a failing QCOMPARE returns from the test at once and
    // would leave the button down for the tests that follow.
    QVERIFY(hand_->hold_button(false));
    QCOMPARE(held.status, 1);
    QVERIFY2(held.errors.contains(QString::fromStdString(wayland::wayfire_plugins_hint())),
             qPrintable(held.errors));
}

// SIGKILL can't be caught, so Wayfire has no chance to remove its socket and the connection is
// refused. On SIGTERM it can clean up, and the path is gone.
void test_wayfire_session::a_wayfire_that_ends_during_a_run_ends_it_with_the_failure_data() {
    QTest::addColumn<int>("signal_number");
    QTest::addColumn<QString>("failure");
    QTest::newRow("killed: its socket left behind")
        << int(SIGKILL) << utf8("に接続できません（接続を拒否されました。終了しているようです）");
    QTest::newRow("ended: its socket removed")
        << int(SIGTERM) << utf8("に接続できません（ソケットがありません）");
}

void test_wayfire_session::a_wayfire_that_ends_during_a_run_ends_it_with_the_failure() {
    QFETCH(int, signal_number);
    QFETCH(QString, failure);
    test_support::own_wayfire wayfire(QStringLiteral("ipc ipc-rules"));
    QVERIFY(wayfire.is_up());
    const QPoint place(100, 100);
    QVERIFY(wayfire.move_to(place));
    wayland::wayfire_pointer_reader reader(wayfire.ipc_socket(), wayfire.runtime_dir());
    // Waits until this Wayfire both answers and has taken the move; the command's first line would
    // otherwise be unpredictable.
    QVERIFY2(test_support::wait_for([&] { return reading(reader) == plain(place); }),
             qPrintable(reading(reader)));

    // A million readings, so that the run can't reach its own end before the signal.
    test_support::running_command command(
        {utf8("-c1000000"), utf8("-i0.05"), utf8("-f"), utf8("plain")},
        wayfire.command_environment());
    // A first line shows that the command is connected and reading, so the signal hits a run under
    // way and not its start.
    QVERIFY(command.wait_for_output(plain(place) + QStringLiteral("\n")));
    QVERIFY(wayfire.end(signal_number));
    const test_support::finished_command ended = command.finish();

    QCOMPARE(ended.status, 1);
    // The whole of the error output: the failure is printed once, and names the socket.
    QCOMPARE(ended.errors, utf8("エラーが発生しました: Wayfire の IPC ソケット（") +
                               QString::fromStdString(wayfire.ipc_socket()) + utf8("）") +
                               failure + QStringLiteral("\n"));
    // The output ends in a newline, which would leave an empty last part. What remains has to be
    // the true position in full on each line: the failing reading must add no line of its own.
    const QStringList lines = ended.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY(!lines.isEmpty());
    for (const QString& each : lines) {
        QCOMPARE(each, plain(place));
    }
}

// Skipped unless asked for, as its figures depend on the machine; none of them is checked against
// a limit.
void test_wayfire_session::measure_for_the_benchmark() {
    if (qEnvironmentVariable("MOUSE_COORDS_WAYFIRE_MEASURE") != QStringLiteral("1")) {
        QSKIP("set MOUSE_COORDS_WAYFIRE_MEASURE=1 to print the figures");
    }
    QVERIFY(hand_ != nullptr);
    QVERIFY(hand_->move_to({100, 100}, layout));
    using clock = std::chrono::steady_clock;
    using microseconds = std::chrono::duration<double, std::micro>;

    wayland::wayfire_pointer_reader reader(session_socket(), session_runtime_dir());
    // Connects and learns the outputs before the clock starts, so the average below is of requests
    // on an open connection.
    QCOMPARE(reading(reader), plain({100, 100}));
    constexpr int reads = 10'000;
    const auto read_start = clock::now();
    // Printing the sum makes use of what was read. With the pointer at x = 100, the 10,000
    // readings should print 1000000.
    std::int64_t sum = 0;
    for (int i = 0; i < reads; ++i) {
        sum += reader.read_position().x;
    }
    std::printf("read_position, connected: %.2f us (checksum %lld)\n",
                microseconds(clock::now() - read_start).count() / reads,
                static_cast<long long>(sum));

    constexpr int firsts = 200;
    const auto first_start = clock::now();
    // A new reader each time, destroyed at the end of the statement, so closing the connection is
    // in the figure too.
    for (int i = 0; i < firsts; ++i) {
        sum += wayland::wayfire_pointer_reader(session_socket(), session_runtime_dir())
                   .read_position()
                   .x;
    }
    std::printf("first read_position of a reader (connect, owner check, round trip): %.2f us\n",
                microseconds(clock::now() - first_start).count() / firsts);

    // A single call, unlike the averages above, so this figure varies more from run to run.
    const auto probe_start = clock::now();
    QCOMPARE(wayland::wayfire_answers(session_socket(), session_runtime_dir()),
             wayland::wayfire_answer::tells_cursor);
    std::printf("wayfire_answers at start-up: %.2f us\n",
                microseconds(clock::now() - probe_start).count());

    // Covers starting the process as well as its reading, hence milliseconds: the microseconds are
    // divided by 1000.
    const auto command_start = clock::now();
    const auto command = test_support::run_command({utf8("-f"), utf8("plain")},
                                                   test_support::environment_without_x());
    std::printf("command, exec to its end with one reading: %.1f ms\n",
                microseconds(clock::now() - command_start).count() / 1000);
    QCOMPARE(command.status, 0);
}

void test_wayfire_session::cleanupTestCase() {
    // Gives the virtual pointer up when the tests end; the test object itself lives on until main
    // returns.
    hand_.reset();
}

// Written out in place of QTEST_MAIN because the platform has to be set before the QApplication is
// made, which is when Qt reads it. The widgets in these tests need a full QApplication.
int main(int argc, char* argv[]) {
    // The compositor's own Xwayland, which Wayfire names in DISPLAY.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    test_wayfire_session test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_wayfire_session.moc"
