// Runs inside a wlroots compositor that offers cursor capture sessions (sway 1.11 and later,
// labwc 0.9 and later), started by run_in_sway.sh or run_in_labwc.sh, which name it in
// MOUSE_COORDS_COMPOSITOR; skipped where the compositor offers none. The seat has no pointer
// until the test makes one of its own. Three outputs side by side: one at scale 1, one at
// scale 1.5 and one turned 90°.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include "sampling/sampling_run.hpp"
#include "session/reader_for_session.hpp"
#include "support/command_runner.hpp"
#include "support/forwarding_ops.hpp"
#include "support/wait_for.hpp"
#include "wayland/client/cursor_capture_pointer_reader.hpp"
#include "window/main_window.hpp"
#include "wlr_virtual_pointer.hpp"
#include "x11/xcb_pointer_reader.hpp"
#include "x11/xwayland_probe.hpp"

namespace {

QString utf8(const char* text) {
    return QString::fromUtf8(text);
}

const QString finished = utf8("プログラムは正常に終了しました\n");
const QString off_every_output =
    utf8("マウスポインターがどの画面の上にもないか、隠れているため、位置を読み取れません");

// 1280×720 at scale 1; 1920×1080 at scale 1.5 (1280×720 logical); 800×600 turned 90°
// (600×800 logical).
const QRect layout(0, 0, 3160, 800);

// False covers a program that can't be started, one still running after 10 seconds, a crash and a
// non-zero exit status, so callers can wrap the call in QVERIFY. A process that overruns the limit
// is killed when the QProcess goes out of scope.
bool run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// An unset variable reads as an empty string, so a run started by hand without the scripts counts
// as not sway and takes the other branches.
bool is_sway() {
    return qEnvironmentVariable("MOUSE_COORDS_COMPOSITOR") == QStringLiteral("sway");
}

// The whole command travels as one argument, spaces included, with no shell in between to split
// it.
bool sway(const QString& command) {
    return run(QStringLiteral("swaymsg"), {command});
}

// Through wlr-output-management, which sway and labwc both offer.
bool set_outputs(const QStringList& names, bool is_on) {
    QStringList arguments;
    // All names go into one wlr-randr call, as "--output NAME --on" or "--output NAME --off"
    // groups, so that the outputs are switched together instead of one after another.
    for (const QString& name : names) {
        arguments << QStringLiteral("--output") << name
                  << (is_on ? QStringLiteral("--on") : QStringLiteral("--off"));
    }
    return run(QStringLiteral("wlr-randr"), arguments);
}

bool lay_outputs_out() {
    // Positions are logical, so each output starts where the one before it ends: 1920 / 1.5 = 1280
    // columns put the second at x 1280 to 2559, and the third, 600 wide once turned, covers 2560
    // to 3159. Those sums give the 3160×800 of layout; a change here has to be carried over there
    // and into the test points.
    return run(QStringLiteral("wlr-randr"),
               {QStringLiteral("--output"),      QStringLiteral("HEADLESS-1"),
                QStringLiteral("--custom-mode"), QStringLiteral("1280x720"),
                QStringLiteral("--pos"),         QStringLiteral("0,0"),
                QStringLiteral("--output"),      QStringLiteral("HEADLESS-2"),
                QStringLiteral("--custom-mode"), QStringLiteral("1920x1080"),
                QStringLiteral("--scale"),       QStringLiteral("1.5"),
                QStringLiteral("--pos"),         QStringLiteral("1280,0"),
                QStringLiteral("--output"),      QStringLiteral("HEADLESS-3"),
                QStringLiteral("--custom-mode"), QStringLiteral("800x600"),
                QStringLiteral("--transform"),   QStringLiteral("90"),
                QStringLiteral("--pos"),         QStringLiteral("2560,0")});
}

const QStringList all_outputs = {QStringLiteral("HEADLESS-1"), QStringLiteral("HEADLESS-2"),
                                 QStringLiteral("HEADLESS-3")};

// The reading, or its failure's description.
QString reading(sampling::pointer_reader& reader) {
    // A failure becomes text like any reading, so a polling loop can run through failures until
    // the awaited text appears, and the failure messages can be compared in the same way as
    // places.
    try {
        const sampling::position place = reader.read_position();
        return QStringLiteral("%1 %2").arg(place.x).arg(place.y);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
}

// The form has to match both reading() and the command's "-f plain" output, since the tests
// compare this string with each of them: {300, 200} gives "300 200".
QString plain(QPoint place) {
    return QStringLiteral("%1 %2").arg(place.x()).arg(place.y());
}

} // namespace

// Qt Test calls the private slots in the order they are declared, and the tests depend on it: the
// first one has to see a seat without a pointer and then makes the pointer that the later ones
// move. Tests that take outputs away put the layout back at their end for those that follow.
class test_cursor_capture_session : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void a_pointer_that_comes_later_is_followed();
    void readings_are_the_true_points_data();
    void readings_are_the_true_points();
    void a_hidden_cursor_fails_the_reading();
    void an_output_removed_during_a_run();
    void no_output_at_all_fails_the_reading();
    void the_window_opens_without_an_x_server();
    void measure_for_the_benchmark();
    void cleanupTestCase();

private:
    // Null until the first test has shown what a reader says without a pointer. It is kept for the
    // whole run, and the tests that rely on it check it first, because running one of them alone
    // by name leaves it null.
    std::unique_ptr<test_support::wlr_virtual_pointer> hand_;
    std::unique_ptr<wayland::cursor_capture_pointer_reader> early_reader_;
};

void test_cursor_capture_session::initTestCase() {
    // sway starts with one headless output; labwc's runner asks wlroots for three.
    if (is_sway()) {
        QVERIFY(sway(QStringLiteral("create_output")));
        QVERIFY(sway(QStringLiteral("create_output")));
    }
    // The layout has to stand before any test runs, since the points they use are computed from
    // it.
    QVERIFY(lay_outputs_out());

    const session::session_facts facts = session::gather_facts(x11::probe_server());
    QVERIFY(facts.has_cursor_capture);
    QCOMPARE(session::choose_backend(facts), session::backend::cursor_capture);
}

void test_cursor_capture_session::a_pointer_that_comes_later_is_followed() {
    // Connected while the seat has no pointer at all.
    wayland::cursor_capture_pointer_reader reader;
    // The failure must be read before hand_ exists; the same reader then has to notice the new
    // pointer without being made again.
    QCOMPARE(reading(reader),
             utf8("マウスやタッチパッドなど、マウスポインターを動かす装置がありません"));

    hand_ = std::make_unique<test_support::wlr_virtual_pointer>();
    QVERIFY(hand_->is_ready());
    QVERIFY(hand_->move_to({300, 200}, layout));
    // Polling is needed because the move reaches the reader only after the compositor has handled
    // it. If the wait runs out, the second argument shows what the reader said last.
    QVERIFY2(test_support::wait_for([&] {
                 return reading(reader) == plain({300, 200});
             }),
             qPrintable(reading(reader)));
    // Released while it was reading successfully, so the message that follows can only come from
    // the release.
    reader.release();
    QCOMPARE(reading(reader), utf8("マウスポインターの読み取りは終了しています"));
}

void test_cursor_capture_session::readings_are_the_true_points_data() {
    QTest::addColumn<QPoint>("place");
    QTest::newRow("first output") << QPoint(300, 200);
    // The last pixel before the seam: x 1279 still belongs to the first output, and 1280, in the
    // next row, is the first column of the second.
    QTest::newRow("first output, bottom-right pixel") << QPoint(1279, 719);
    QTest::newRow("output at scale 1.5, left edge") << QPoint(1280, 5);
    // 101 logical pixels into the output, and 101 × 1.5 = 151.5, so the point falls between
    // physical pixels; y does the same with 333 × 1.5 = 499.5. A rounding mistake in the way back
    // to logical pixels would show here.
    QTest::newRow("output at scale 1.5, odd pixel") << QPoint(1381, 333);
    QTest::newRow("output at scale 1.5, bottom-right pixel") << QPoint(2559, 719);
    // y 700 lies beyond the 600 rows the mode has before the turn, so width and height must have
    // been swapped for this point to be on the output.
    QTest::newRow("turned output") << QPoint(2570, 700);
    QTest::newRow("turned output, bottom-right pixel") << QPoint(3159, 799);
}

void test_cursor_capture_session::readings_are_the_true_points() {
    QFETCH(QPoint, place);
    QVERIFY(hand_ != nullptr);
    QVERIFY(hand_->move_to(place, layout));
    // The compositor moves a session's cursor with the frame it shows next.
    wayland::cursor_capture_pointer_reader reader;
    QVERIFY2(test_support::wait_for([&] { return reading(reader) == plain(place); }),
             qPrintable(reading(reader)));

    // A separate process with its own connection must find the same place, after the reader above
    // has shown that the move has arrived.
    const auto command = test_support::run_command({utf8("-f"), utf8("plain")},
                                                   test_support::environment_without_x());
    QCOMPARE(command.errors, QString());
    QCOMPARE(command.output, plain(place) + QStringLiteral("\n"));
    QCOMPARE(command.status, 0);

    // The window, on sway's Xwayland, with the reader its session gets.
    const auto mausu = session::reader_for_session(session::gather_facts(x11::probe_server()),
                                                   std::make_unique<x11::xcb_pointer_reader>());
    std::atomic<bool> is_running{false};
    main_window root;
    // The run needs ops when it is built and ops needs the run, so ops comes first and is told of
    // the run through watch() before the button is clicked.
    test_support::forwarding_ops ops(root);
    sampling::sampling_run run(ops, *mausu, is_running);
    ops.watch(run);
    root.connect_actions(run);
    root.show();
    QVERIFY(QTest::qWaitForWindowExposed(&root));
    // One reading with no interval, so the window's text is exactly one numbered line followed by
    // the closing message.
    root.entry_count->setText(QStringLiteral("1"));
    root.entry_time->setText(QStringLiteral("0"));
    QTest::mouseClick(root.btn_start, Qt::LeftButton);
    // The worker has to be finished before the text is compared and before the reader it uses is
    // released.
    QVERIFY(test_support::wait_for([&] { return !run.is_worker_alive(); }));
    QCOMPARE(root.text_output->toPlainText(),
             utf8("1回目: (%1, %2)\n").arg(place.x()).arg(place.y()) + finished);
    mausu->release();
}

void test_cursor_capture_session::a_hidden_cursor_fails_the_reading() {
    QVERIFY(hand_ != nullptr);
    QVERIFY(hand_->move_to({500, 500}, layout));
    wayland::cursor_capture_pointer_reader reader;
    // A good reading first, so that the failure awaited below comes from hiding the cursor and not
    // from a reader that never worked.
    QVERIFY2(test_support::wait_for([&] {
                 return reading(reader) == plain({500, 500});
             }),
             qPrintable(reading(reader)));

    if (!is_sway()) {
        QSKIP("only sway has a command that hides the cursor");
    }
    // The value is sway's idle time in milliseconds: with no pointer movement for that long, the
    // cursor is hidden.
    QVERIFY(sway(QStringLiteral("seat seat0 hide_cursor 100")));
    QVERIFY2(test_support::wait_for([&] { return reading(reader) == off_every_output; }),
             qPrintable(reading(reader)));
    // Two readings are asked for, yet the first failure ends the command: nothing on standard
    // output, the message once, and status 1.
    const auto command = test_support::run_command(
        {utf8("-c"), utf8("2"), utf8("-f"), utf8("plain")}, test_support::environment_without_x());
    QCOMPARE(command.output, QString());
    QCOMPARE(command.errors, utf8("エラーが発生しました: ") + off_every_output + utf8("\n"));
    QCOMPARE(command.status, 1);

    // Zero turns the hiding off. The new place differs from {500, 500}, so a position kept from
    // before the hiding can't pass for a fresh one.
    QVERIFY(sway(QStringLiteral("seat seat0 hide_cursor 0")));
    QVERIFY(hand_->move_to({600, 400}, layout));
    QVERIFY2(test_support::wait_for([&] {
                 return reading(reader) == plain({600, 400});
             }),
             qPrintable(reading(reader)));
}

void test_cursor_capture_session::an_output_removed_during_a_run() {
    QVERIFY(hand_ != nullptr);
    // Inside HEADLESS-3, which begins at x 2560, so switching that output off takes it from under
    // the cursor.
    const QPoint place(3000, 400);
    QVERIFY(hand_->move_to(place, layout));
    wayland::cursor_capture_pointer_reader reader;
    QVERIFY2(test_support::wait_for([&] { return reading(reader) == plain(place); }),
             qPrintable(reading(reader)));

    // A count of a million keeps the command running until the SIGINT below ends it.
    test_support::running_command command(
        {utf8("-c1000000"), utf8("-i0.05"), utf8("-f"), utf8("plain")},
        test_support::environment_without_x());
    // The old place must have been printed before the output goes, or the run would not span the
    // change.
    QVERIFY(command.wait_for_output(plain(place) + QStringLiteral("\n")));
    QVERIFY(set_outputs({QStringLiteral("HEADLESS-3")}, false));
    // The compositor puts the cursor back into what is left of the layout, and the run goes on
    // with the new place: no reading fails and none repeats the old place once it moved.
    QVERIFY(test_support::wait_for([&] {
        // Read once per round, so that both comparisons judge the same reading.
        const QString now = reading(reader);
        return now != plain(place) && now != off_every_output;
    }));
    // Where the cursor lands is the compositor's choice, so the reader's answer serves as the
    // expected value for the command's lines.
    const QString moved = reading(reader);
    QVERIFY(command.wait_for_output(moved + QStringLiteral("\n")));
    QVERIFY(command.send(SIGINT));
    const test_support::finished_command ended = command.finish();
    // The shell's convention for an end by signal: SIGINT is 2, so the status is 130.
    QCOMPARE(ended.status, 128 + SIGINT);
    QCOMPARE(ended.errors, utf8("強制停止されました\n"));
    const QStringList lines = ended.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const qsizetype first_moved = lines.indexOf(moved);
    for (qsizetype k = 0; k < lines.size(); ++k) {
        QCOMPARE(lines[k], k < first_moved ? plain(place) : moved);
    }
    // The output is switched on before its mode, turn and position are set again, so the next test
    // finds the full layout.
    QVERIFY(set_outputs({QStringLiteral("HEADLESS-3")}, true));
    QVERIFY(lay_outputs_out());
}

void test_cursor_capture_session::no_output_at_all_fails_the_reading() {
    QVERIFY(hand_ != nullptr);
    QVERIFY(hand_->move_to({700, 300}, layout));
    wayland::cursor_capture_pointer_reader reader;
    QVERIFY2(test_support::wait_for([&] {
                 return reading(reader) == plain({700, 300});
             }),
             qPrintable(reading(reader)));

    // With no output left there is nothing for the cursor to be over, and the reader must give the
    // same message as for a hidden cursor.
    QVERIFY(set_outputs(all_outputs, false));
    QVERIFY2(test_support::wait_for([&] { return reading(reader) == off_every_output; }),
             qPrintable(reading(reader)));
    const auto command = test_support::run_command({utf8("-f"), utf8("plain")},
                                                   test_support::environment_without_x());
    QCOMPARE(command.output, QString());
    QCOMPARE(command.errors, utf8("エラーが発生しました: ") + off_every_output + utf8("\n"));
    QCOMPARE(command.status, 1);

    QVERIFY(set_outputs(all_outputs, true));
    QVERIFY(lay_outputs_out());
    QVERIFY(hand_->move_to({800, 100}, layout));
    // The reader that went through the loss of every output must recover by itself; it is not made
    // anew.
    QVERIFY2(test_support::wait_for([&] {
                 return reading(reader) == plain({800, 100});
             }),
             qPrintable(reading(reader)));
}

void test_cursor_capture_session::the_window_opens_without_an_x_server() {
    if (!is_sway()) {
        QSKIP("the test finds the window in sway's tree");
    }
    const auto sway_tree = [] {
        QProcess swaymsg;
        swaymsg.start(QStringLiteral("swaymsg"),
                      {QStringLiteral("-t"), QStringLiteral("get_tree")});
        swaymsg.waitForFinished(10000);
        return QString::fromUtf8(swaymsg.readAllStandardOutput());
    };
    const QString app_id = QStringLiteral("io.github.mousecoords.MouseCoords");
    // The id must be absent beforehand, or a window already open would satisfy the wait below.
    QVERIFY(!sway_tree().contains(app_id));

    // Without DISPLAY, no X server can be reached: the window is a Wayland one.
    QProcess program;
    QProcessEnvironment environment = test_support::environment_without_x();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM")); // this test's own choice, xcb
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(MOUSE_COORDS_BINARY), {});
    QVERIFY(program.waitForStarted());
    // The wait also ends when the program exits, so an early failure is reported at once with its
    // error text; the state check after it tells the two endings apart.
    QVERIFY2(test_support::wait_for([&] {
                 return sway_tree().contains(app_id) || program.state() == QProcess::NotRunning;
             }),
             qPrintable(QString::fromUtf8(program.readAllStandardError())));
    QCOMPARE(program.state(), QProcess::Running);
    program.terminate();
    QVERIFY(program.waitForFinished(10000));
}

void test_cursor_capture_session::measure_for_the_benchmark() {
    if (qEnvironmentVariable("MOUSE_COORDS_CAPTURE_MEASURE") != QStringLiteral("1")) {
        QSKIP("set MOUSE_COORDS_CAPTURE_MEASURE=1 to print the figures");
    }
    // Unlike the other tests, this one makes the pointer if it is missing, so it can be run alone
    // by name.
    if (hand_ == nullptr) {
        hand_ = std::make_unique<test_support::wlr_virtual_pointer>();
    }
    QVERIFY(hand_->move_to({100, 100}, layout));
    wayland::cursor_capture_pointer_reader reader;
    QVERIFY(test_support::wait_for([&] { return reading(reader) == plain({100, 100}); }));

    constexpr int reads = 10'000;
    const auto read_start = std::chrono::steady_clock::now();
    // Adding up the results and printing the sum keeps the reads from being optimised away. With
    // the pointer at x 100, ten thousand reads give 1000000.
    std::int64_t sum = 0;
    for (int i = 0; i < reads; ++i) {
        sum += reader.read_position().x;
    }
    const std::chrono::duration<double, std::micro> read_time =
        std::chrono::steady_clock::now() - read_start;
    std::printf("read_position, connected: %.2f us (checksum %lld)\n", read_time.count() / reads,
                static_cast<long long>(sum));

    std::vector<double> trails;
    for (int i = 0; i < 40; ++i) {
        // For i = 7 this is x 100 + 900 + 600 = 1600 and y 100 + 200 = 300. x goes no higher than
        // 2200 and y no higher than 500, so the places stay on the first two outputs.
        const QPoint place(100 + i % 2 * 900 + i % 5 * 300, 100 + i % 3 * 200);
        const auto moved = std::chrono::steady_clock::now();
        QVERIFY(hand_->move_to(place, layout));
        // Reads without pausing, because a sleep between tries would be added to the measured
        // delay. The two-second limit lets the loop go on when a place is never read; that round
        // then counts as about 2000 ms.
        while (reading(reader) != plain(place) &&
               std::chrono::steady_clock::now() - moved < std::chrono::seconds(2)) {
        }
        trails.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - moved)
                .count());
    }
    // Sorted, the front is the minimum and the back the maximum. Of 40 values, index 20 is the
    // upper of the two middle ones.
    std::sort(trails.begin(), trails.end());
    std::printf("move to reading: median %.3f ms, min %.3f, max %.3f (of %zu)\n",
                trails[trails.size() / 2], trails.front(), trails.back(), trails.size());

    // The time covers starting the process and connecting as well as the reading, unlike the first
    // figure, which is for a reader already connected.
    const auto command_start = std::chrono::steady_clock::now();
    const auto command = test_support::run_command({utf8("-f"), utf8("plain")},
                                                   test_support::environment_without_x());
    std::printf(
        "command, exec to its end with one reading: %.1f ms\n",
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - command_start)
            .count());
    QCOMPARE(command.status, 0);
    reader.release();
}

void test_cursor_capture_session::cleanupTestCase() {
    // Gives the virtual pointer up while the application object still exists; harmless if no test
    // made one.
    hand_.reset();
}

int main(int argc, char* argv[]) {
    // The compositor's own Xwayland, which the runner names in DISPLAY.
    qputenv("QT_QPA_PLATFORM", "xcb");
    // Qt picks its platform plugin while this object is built, so the variable has to be set
    // before it.
    QApplication app(argc, argv);
    if (!wayland::offers_cursor_capture()) {
        // sway 1.10 and older: test_unsupported_session checks the failure line there.
        std::puts("skipped: this compositor offers no cursor capture sessions");
        // Exit status 77 is what harnesses such as Automake and Meson take as skipped, neither
        // passed nor failed.
        return 77;
    }
    test_cursor_capture_session test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_cursor_capture_session.moc"
