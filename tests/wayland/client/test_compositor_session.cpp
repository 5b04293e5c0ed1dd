// Runs inside a wlroots compositor that tells a client where the pointer is, through cursor
// capture sessions (sway 1.11 and later, labwc) or an overlay (every sway, labwc), started by
// run_in_sway.sh or run_in_labwc.sh, which name it in MOUSE_COORDS_COMPOSITOR; skipped where
// the compositor offers neither. The seat has no pointer until the test makes one of its own.
// Three outputs side by side at fractional scales whose logical sizes aren't whole, as wlroots
// truncates them: 2256×1504 at 1.5 (1504×1002 logical), 1366×768 at 1.25 (1092×614) and
// 2880×1800 at 1.75 (1645×1028). With MOUSE_COORDS_SOFTWARE_CURSOR=1 the runner gave the
// compositor WLR_NO_HARDWARE_CURSORS=1, so that no cursor session ever learns anything.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QSet>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>

#include "session/reader_for_session.hpp"
#include "session/session_start.hpp"
#include "support/accessibility_tree.hpp"
#include "support/command_runner.hpp"
#include "support/reading_figures.hpp"
#include "support/reading_text.hpp"
#include "support/run_tool.hpp"
#include "support/utf8.hpp"
#include "support/wait_for.hpp"
#include "support/window_program.hpp"
#include "support/window_run.hpp"
#include "wayland/client/compositor_answer.hpp"
#include "wayland/client/compositor_pointer_reader.hpp"
#include "wayland_witness.hpp"
#include "window/main_window.hpp"
#include "wlr_virtual_pointer.hpp"
#include "x11/xcb_pointer_reader.hpp"
#include "x11/xwayland_probe.hpp"

using test_support::plain;
using test_support::reading;

namespace {

using test_support::utf8;

const QString finished = utf8("プログラムは正常に終了しました\n");

// Any box that holds the layout: the virtual pointer reaches its corner exactly, and moves from
// there by whole pixels.
const QRect any_layout(0, 0, 10000, 10000);

// The outputs' logical sizes, as the compositor lays them out.
const QRect panel_15(0, 0, 1504, 1002);
const QRect panel_125(1504, 0, 1092, 614);
const QRect panel_175(2596, 0, 1645, 1028);

bool run(const QString& program, const QStringList& arguments) {
    return test_support::run_tool(program, arguments).has_succeeded();
}

bool is_sway() {
    return qEnvironmentVariable("MOUSE_COORDS_COMPOSITOR") == QStringLiteral("sway");
}

// What the compositor's globals offer, as the start-up finds it.
wayland::offered_ways offered_ways() {
    const std::optional<wayland::compositor_answer> answer = wayland::ask_compositor();
    return wayland::ways_offered(answer ? answer->interfaces : std::vector<std::string>(),
                                 wayland::compositor_hints{});
}

bool has_software_cursor() {
    return qEnvironmentVariable("MOUSE_COORDS_SOFTWARE_CURSOR") == QStringLiteral("1");
}

// The cursor sessions count the hotspot in the output's whole pixels, which the compositor
// rounded it to; an overlay is told the point itself.
bool is_read_through_overlay() {
    return !offered_ways().cursor_sessions || has_software_cursor();
}

bool sway(const QString& command) {
    return run(QStringLiteral("swaymsg"), {QStringLiteral("--"), command});
}

// sway through its own commands, which every sway takes; labwc through wlr-output-management.
bool randr(const QStringList& arguments) {
    return run(QStringLiteral("wlr-randr"), arguments);
}

// Whether sway still has the output on: sway 1.7 keeps a headless output on when told to turn
// it off.
bool is_sway_output_on(const QString& name) {
    const QJsonArray outputs =
        QJsonDocument::fromJson(
            test_support::run_tool(QStringLiteral("swaymsg"),
                                   {QStringLiteral("-t"), QStringLiteral("get_outputs")})
                .output)
            .array();
    return std::any_of(outputs.begin(), outputs.end(), [&](const QJsonValue& output) {
        return output[QStringLiteral("name")].toString() == name &&
               output[QStringLiteral("active")].toBool();
    });
}

bool set_outputs(const QStringList& names, bool is_on) {
    if (is_sway()) {
        return std::all_of(names.begin(), names.end(), [&](const QString& name) {
            return sway(
                QStringLiteral("output %1 %2")
                    .arg(name, is_on ? QStringLiteral("enable") : QStringLiteral("disable")));
        });
    }
    QStringList arguments;
    for (const QString& name : names) {
        arguments << QStringLiteral("--output") << name
                  << (is_on ? QStringLiteral("--on") : QStringLiteral("--off"));
    }
    return randr(arguments);
}

struct output_setting {
    const char* name;
    const char* mode;
    const char* scale;
    const char* x;
};

const output_setting outputs[] = {{"HEADLESS-1", "2256x1504", "1.5", "0"},
                                  {"HEADLESS-2", "1366x768", "1.25", "1504"},
                                  {"HEADLESS-3", "2880x1800", "1.75", "2596"}};

// The middle output at scale 1 with the logical size it has at 1.25: the layout stays as it is.
const output_setting unscaled_second = {"HEADLESS-2", "1092x614", "1", "1504"};

bool lay_outputs_out(const QString& second_transform = QStringLiteral("normal"),
                     const output_setting& second = outputs[1]) {
    QStringList arguments;
    for (const output_setting& output : {outputs[0], second, outputs[2]}) {
        const QString transform =
            QByteArray(output.name) == "HEADLESS-2" ? second_transform : QStringLiteral("normal");
        if (is_sway() &&
            !sway(QStringLiteral("output %1 mode --custom %2 scale %3 transform %4 "
                                 "pos %5 0")
                      .arg(QLatin1String(output.name), QLatin1String(output.mode),
                           QLatin1String(output.scale), transform, QLatin1String(output.x)))) {
            return false;
        }
        arguments << QStringLiteral("--output") << QLatin1String(output.name)
                  << QStringLiteral("--custom-mode") << QLatin1String(output.mode)
                  << QStringLiteral("--scale") << QLatin1String(output.scale)
                  << QStringLiteral("--transform") << transform << QStringLiteral("--pos")
                  << QLatin1String(output.x) + QStringLiteral(",0");
    }
    return is_sway() || randr(arguments);
}

const QStringList all_outputs = {QStringLiteral("HEADLESS-1"), QStringLiteral("HEADLESS-2"),
                                 QStringLiteral("HEADLESS-3")};

std::unique_ptr<sampling::pointer_reader> session_reader() {
    session::session_start start;
    return start.open_reader();
}

// A window of another program's under the pointer: what it is told of the pointer's buttons,
// wheel and comings and goings.
class witness : public QWidget {
public:
    int presses = 0;
    int releases = 0;
    int wheel_delta = 0; // 120 a notch down; Qt may join notches that come together
    int enters = 0;
    int leaves = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++presses; }
    void mouseReleaseEvent(QMouseEvent*) override { ++releases; }
    void wheelEvent(QWheelEvent* event) override { wheel_delta -= event->angleDelta().y(); }
    void enterEvent(QEnterEvent*) override { ++enters; }
    void leaveEvent(QEvent*) override { ++leaves; }
};

// Shows the window full screen on the compositor's Xwayland and puts the pointer at its
// centre: that place, once the window has seen the pointer come; nothing where it never did.
std::optional<QPoint> pointer_on_full_screen(witness& window,
                                             test_support::wlr_virtual_pointer& hand) {
    window.showFullScreen();
    if (!QTest::qWaitForWindowExposed(&window)) {
        return std::nullopt;
    }
    QTest::qWait(200); // placed where the compositor keeps it
    const QPoint place = window.mapToGlobal(window.rect().center());
    if (!hand.move_to(place, any_layout) ||
        !test_support::wait_for([&] { return window.enters > 0; })) {
        return std::nullopt;
    }
    return place;
}

} // namespace

class test_compositor_session : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void a_pointer_that_comes_later_is_followed();
    void readings_are_the_true_points_data();
    void readings_are_the_true_points();
    void a_point_between_pixels_reads_as_the_pixel_that_holds_it_data();
    void a_point_between_pixels_reads_as_the_pixel_that_holds_it();
    void every_transform_reads_true_data();
    void every_transform_reads_true();
    void a_session_made_at_an_outputs_corner();
    void a_cursor_hidden_and_shown_again_without_motion();
    void clicks_and_scrolls_during_a_run_reach_a_wayland_program();
    void clicks_during_a_run_reach_an_x11_program();
    void a_reading_waits_for_a_held_button();
    void an_output_removed_during_a_run();
    void no_output_at_all_fails_the_reading();
    void the_window_is_a_wayland_client_data();
    void the_window_is_a_wayland_client();
    void a_run_in_the_wayland_window_data();
    void a_run_in_the_wayland_window();
    void a_run_stopped_in_the_wayland_window_data();
    void a_run_stopped_in_the_wayland_window();
    void the_edit_menu_of_the_wayland_window();
    void measure_for_the_benchmark();
    void cleanupTestCase();

private:
    // sway 1.7 takes a virtual pointer off the seat when a seat command sets the seat up anew:
    // the hand is made again, where the cursor is.
    bool renew_hand() {
        hand_ = std::make_unique<test_support::wlr_virtual_pointer>();
        return hand_->is_ready();
    }

    std::unique_ptr<test_support::wlr_virtual_pointer> hand_;
};

void test_compositor_session::initTestCase() {
    // sway starts with one headless output; labwc's runner asks wlroots for three.
    if (is_sway()) {
        QVERIFY(sway(QStringLiteral("create_output")));
        QVERIFY(sway(QStringLiteral("create_output")));
    }
    QVERIFY(lay_outputs_out());

    session::session_start start;
    const auto mausu = start.open_reader();
    const session::session_facts& facts = start.facts();
    // The compositor's own Xwayland, which the test's window has started, known without asking
    // it.
    QCOMPARE(facts.display, session::display_owner::compositor);
    const auto way = session::choose_backend(facts);
    QVERIFY(way == session::backend::cursor_capture || way == session::backend::overlay);
    // Asking the session bus isn't needed where the compositor offers a way of its own.
    QVERIFY(facts.missing_part.empty());
}

void test_compositor_session::a_pointer_that_comes_later_is_followed() {
    // Connected while the seat has no pointer at all.
    wayland::compositor_pointer_reader reader;
    QCOMPARE(reading(reader),
             utf8("マウスやタッチパッドなど、マウスポインターを動かす装置がありません"));

    hand_ = std::make_unique<test_support::wlr_virtual_pointer>();
    QVERIFY(hand_->is_ready());
    QVERIFY(hand_->move_to({300, 200}, any_layout));
    QVERIFY2(test_support::wait_for([&] {
                 return reading(reader) == plain({300, 200});
             }),
             qPrintable(reading(reader)));
    reader.release();
    QCOMPARE(reading(reader), utf8("マウスポインターの読み取りは終了しています"));
}

void test_compositor_session::readings_are_the_true_points_data() {
    QTest::addColumn<QPoint>("place");
    QTest::newRow("scale 1.5, near the corner") << QPoint(20, 20);
    QTest::newRow("scale 1.5, odd pixels") << QPoint(1200, 990);
    QTest::newRow("scale 1.5, last pixel") << QPoint(1503, 1001);
    QTest::newRow("scale 1.25, first pixel") << panel_125.topLeft();
    QTest::newRow("scale 1.25, odd pixels") << QPoint(1777, 333);
    QTest::newRow("scale 1.25, last pixel") << panel_125.bottomRight();
    QTest::newRow("scale 1.75, first pixel") << panel_175.topLeft();
    QTest::newRow("scale 1.75, odd pixels") << QPoint(3001, 555);
    QTest::newRow("scale 1.75, last pixel") << panel_175.bottomRight();
}

void test_compositor_session::readings_are_the_true_points() {
    QFETCH(QPoint, place);
    QVERIFY(hand_ != nullptr);
    QVERIFY(hand_->move_to(place, any_layout));
    // The compositor moves a session's cursor with the frame it shows next.
    wayland::compositor_pointer_reader reader;
    QVERIFY2(test_support::wait_for([&] { return reading(reader) == plain(place); }),
             qPrintable(reading(reader)));

    const auto command = test_support::run_command({utf8("-f"), utf8("plain")},
                                                   test_support::environment_without_x());
    QCOMPARE(command.errors, QString());
    QCOMPARE(command.output, plain(place) + QStringLiteral("\n"));
    QCOMPARE(command.status, 0);

    // The window, on the compositor's Xwayland, with the reader its session gets.
    test_support::window_run window(session_reader());
    QVERIFY(window.is_exposed());
    QCOMPARE(window.run_to_end(QStringLiteral("1"), QStringLiteral("0")),
             utf8("1回目: (%1, %2)\n").arg(place.x()).arg(place.y()) + finished);
}

void test_compositor_session::a_point_between_pixels_reads_as_the_pixel_that_holds_it_data() {
    QTest::addColumn<QPoint>("place");
    QTest::addColumn<QPointF>("fraction");
    QTest::newRow("scale 1, 0.6 into a pixel") << QPoint(1524, 20) << QPointF(0.6, 0.6);
    QTest::newRow("scale 1, nearly the next pixel") << QPoint(1777, 333) << QPointF(0.99, 0.75);
    QTest::newRow("scale 1.5, 0.6 into a pixel") << QPoint(20, 20) << QPointF(0.6, 0.6);
    QTest::newRow("scale 1.75, nearly the next pixel") << QPoint(3001, 555) << QPointF(0.99, 0.5);
}

void test_compositor_session::a_point_between_pixels_reads_as_the_pixel_that_holds_it() {
    if (!is_read_through_overlay()) {
        QSKIP("the cursor sessions read this compositor's pointer, in pixels it rounded it to");
    }
    QFETCH(QPoint, place);
    QFETCH(QPointF, fraction);
    QVERIFY(hand_ != nullptr);
    QVERIFY(lay_outputs_out(QStringLiteral("normal"), unscaled_second));
    QVERIFY(hand_->move_to(place, any_layout));
    QVERIFY(hand_->move_by(fraction));
    // Still on the pixel it was put on, however near the next one, as X11 counts it.
    wayland::compositor_pointer_reader reader;
    QCOMPARE(reading(reader), plain(place));
    const auto command = test_support::run_command({utf8("-f"), utf8("plain")},
                                                   test_support::environment_without_x());
    QCOMPARE(command.output, plain(place) + QStringLiteral("\n"));
    QVERIFY(lay_outputs_out());
}

void test_compositor_session::every_transform_reads_true_data() {
    QTest::addColumn<QString>("transform");
    QTest::addColumn<bool>("is_turned");
    for (const char* name :
         {"normal", "90", "180", "270", "flipped", "flipped-90", "flipped-180", "flipped-270"}) {
        QTest::newRow(name) << QString::fromLatin1(name)
                            << (QByteArray(name).endsWith("90") ||
                                QByteArray(name).endsWith("270"));
    }
}

void test_compositor_session::every_transform_reads_true() {
    QFETCH(QString, transform);
    QFETCH(bool, is_turned);
    QVERIFY(hand_ != nullptr);
    QVERIFY(lay_outputs_out(transform));
    // The 1.25 panel, turned or not: 1092×614 logical, or 614×1092.
    const QRect panel(panel_125.topLeft(),
                      is_turned ? panel_125.size().transposed() : panel_125.size());
    wayland::compositor_pointer_reader reader;
    for (const QPoint place : {panel.topLeft(), panel.bottomRight(), panel.topRight(),
                               panel.bottomLeft(), panel.topLeft() + QPoint(123, 457)}) {
        QVERIFY(hand_->move_to(place, any_layout));
        QVERIFY2(test_support::wait_for([&] { return reading(reader) == plain(place); }),
                 qPrintable(plain(place) + QStringLiteral(": ") + reading(reader)));
        const auto command = test_support::run_command({utf8("-f"), utf8("plain")},
                                                       test_support::environment_without_x());
        QCOMPARE(command.output, plain(place) + QStringLiteral("\n"));
    }
    QVERIFY(lay_outputs_out());
}

void test_compositor_session::a_session_made_at_an_outputs_corner() {
    // wlroots sends a session no position while the hotspot is where the session's count
    // begins, (0, 0) of its output: a reader made there must know it all the same.
    QVERIFY(hand_ != nullptr);
    for (const QRect& panel : {panel_125, panel_15}) {
        QVERIFY(hand_->move_to(panel.topLeft(), any_layout));
        QTest::qWait(100); // a frame or more: the compositor has put the cursor there
        wayland::compositor_pointer_reader reader;
        QCOMPARE(reading(reader), plain(panel.topLeft()));
        const auto command = test_support::run_command({utf8("-f"), utf8("plain")},
                                                       test_support::environment_without_x());
        QCOMPARE(command.output, plain(panel.topLeft()) + QStringLiteral("\n"));
    }
}

void test_compositor_session::a_cursor_hidden_and_shown_again_without_motion() {
    if (!is_sway()) {
        QSKIP("only sway has a command that hides the cursor");
    }
    QVERIFY(hand_ != nullptr);
    const QPoint place(700, 500);
    QVERIFY(hand_->move_to(place, any_layout));
    wayland::compositor_pointer_reader reader;
    QVERIFY2(test_support::wait_for([&] { return reading(reader) == plain(place); }),
             qPrintable(reading(reader)));

    // sway hides a still cursor, and a button shows it again in place: the compositor tells
    // the sessions that the cursor came back, but not where, since it is where it was.
    QVERIFY(sway(QStringLiteral("seat seat0 hide_cursor 300")));
    QVERIFY(renew_hand());
    QTest::qWait(700);
    QVERIFY(hand_->click());
    QCOMPARE(reading(reader), plain(place));

    // A run of the command whose cursor is hidden before each reading, and shown again by a
    // button press between them.
    test_support::running_command command(
        {utf8("-c"), utf8("2"), utf8("-i"), utf8("1"), utf8("-f"), utf8("plain")},
        test_support::environment_without_x());
    QTest::qWait(1500);
    QVERIFY(hand_->click());
    const test_support::finished_command ended = command.finish();
    QCOMPARE(ended.errors, QString());
    QCOMPARE(ended.output,
             plain(place) + QStringLiteral("\n") + plain(place) + QStringLiteral("\n"));
    QCOMPARE(ended.status, 0);
    QVERIFY(sway(QStringLiteral("seat seat0 hide_cursor 0")));
    QVERIFY(renew_hand());
}

// Clicks and wheel notches made while a run reads at short intervals, and whoever is under the
// pointer.
struct input_during_a_run {
    int clicks = 40;
    qsizetype readings = 0; // 0 where any reading was not the place, or the run failed
    QString what_went_wrong;
};

input_during_a_run click_and_scroll_during_a_run(test_support::wlr_virtual_pointer& hand,
                                                 QPoint place) {
    input_during_a_run made;
    test_support::running_command command(
        {utf8("-c"), utf8("1000000"), utf8("-i"), utf8("0.01"), utf8("-f"), utf8("plain")},
        test_support::environment_without_x());
    if (!command.wait_for_output(plain(place) + QStringLiteral("\n"))) {
        made.what_went_wrong = QStringLiteral("no first reading: ") + command.output_so_far();
        return made;
    }
    for (int k = 0; k < made.clicks; ++k) {
        hand.click();
        hand.scroll();
        QTest::qWait(k % 7); // at every phase of the run's cycle
    }
    QTest::qWait(300);
    command.send(SIGINT);
    const test_support::finished_command ended = command.finish();
    const QStringList lines = ended.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const bool is_every_line_true = std::all_of(
        lines.begin(), lines.end(), [&](const QString& line) { return line == plain(place); });
    made.readings = ended.status == 128 + SIGINT && is_every_line_true ? lines.size() : 0;
    if (made.readings == 0) {
        made.what_went_wrong = QStringLiteral("status %1: %2 %3")
                                   .arg(ended.status)
                                   .arg(ended.errors, ended.output.right(400));
    }
    return made;
}

void test_compositor_session::clicks_and_scrolls_during_a_run_reach_a_wayland_program() {
    QVERIFY(hand_ != nullptr);
    // A window of another program's, full screen on the first output, where the pointer is.
    const QPoint place(panel_15.center());
    QVERIFY(hand_->move_to(place, any_layout));
    QProcess witness;
    witness.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--witness")});
    QByteArray said;
    const auto counts = [&] {
        said += witness.readAllStandardOutput();
        const QList<QByteArray> lines = said.trimmed().split('\n');
        return lines.last().split(' ');
    };
    QVERIFY(test_support::wait_for([&] { return counts().size() == 6 && counts()[5] == "1"; }));
    // sway 1.10 and later give a window that appears under a still pointer the pointer only
    // once it moves.
    QVERIFY(test_support::wait_for([&] {
        hand_->move_to(place, any_layout);
        return counts()[3].toInt() > counts()[4].toInt();
    }));
    const int enters_before = counts()[3].toInt();
    const int leaves_before = counts()[4].toInt();

    const input_during_a_run made = click_and_scroll_during_a_run(*hand_, place);
    QVERIFY2(made.readings > 0, qPrintable(made.what_went_wrong));
    // What the window was given, once it stops changing.
    QByteArray last;
    QVERIFY2(test_support::wait_for(
                 [&] {
                     const QByteArray now = counts().join(' ');
                     const bool is_settled = now == last && counts()[0].toInt() == made.clicks;
                     last = now;
                     return is_settled;
                 },
                 5000),
             last.constData());
    QCOMPARE(counts()[1].toInt(), made.clicks); // releases
    QCOMPARE(counts()[2].toInt(), made.clicks); // wheel notches
    std::printf("%lld readings; the Wayland window under the pointer saw %d enters and %d "
                "leaves\n",
                static_cast<long long>(made.readings), counts()[3].toInt() - enters_before,
                counts()[4].toInt() - leaves_before);
    witness.kill();
    witness.waitForFinished();
}

void test_compositor_session::clicks_during_a_run_reach_an_x11_program() {
    QVERIFY(hand_ != nullptr);
    // A window of another program's on the compositor's Xwayland.
    witness window;
    const std::optional<QPoint> on_window = pointer_on_full_screen(window, *hand_);
    QVERIFY(on_window);
    const QPoint place = *on_window;
    const int enters_before = window.enters;
    const int leaves_before = window.leaves;

    const input_during_a_run made = click_and_scroll_during_a_run(*hand_, place);
    QVERIFY2(made.readings > 0, qPrintable(made.what_went_wrong));
    QVERIFY(test_support::wait_for([&] { return window.releases == made.clicks; }, 3000));
    QCOMPARE(window.presses, made.clicks);
    // What an X11 program notices of the readings: where a reading is an overlay's, the
    // pointer leaves and comes back, and Qt's X11 platform, which takes the wheel's position
    // anew as the pointer enters, may miss a notch that comes right after.
    std::printf("%lld readings; the X11 window under the pointer saw %d enters, %d leaves and "
                "%d of %d wheel notches\n",
                static_cast<long long>(made.readings), window.enters - enters_before,
                window.leaves - leaves_before, window.wheel_delta / 120, made.clicks);
}

void test_compositor_session::a_reading_waits_for_a_held_button() {
    QVERIFY(hand_ != nullptr);
    // A press on a window of another program's gives that window the pointer until the
    // release, and sway gives it to no overlay meanwhile; a press over no window doesn't.
    witness window;
    const std::optional<QPoint> on_window = pointer_on_full_screen(window, *hand_);
    QVERIFY(on_window);
    const QPoint place = *on_window;
    wayland::compositor_pointer_reader reader;
    QVERIFY2(test_support::wait_for([&] { return reading(reader) == plain(place); }),
             qPrintable(reading(reader)));

    // A drag that ends while the reading waits.
    QVERIFY(hand_->hold_button(true));
    QString during_the_drag;
    {
        const std::jthread letting_go([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            hand_->hold_button(false);
        });
        during_the_drag = reading(reader);
    }
    QCOMPARE(during_the_drag, plain(place));
}

void test_compositor_session::an_output_removed_during_a_run() {
    QVERIFY(hand_ != nullptr);
    const QPoint place(3000, 400);
    QVERIFY(hand_->move_to(place, any_layout));
    wayland::compositor_pointer_reader reader;
    QVERIFY2(test_support::wait_for([&] { return reading(reader) == plain(place); }),
             qPrintable(reading(reader)));

    test_support::running_command command(
        {utf8("-c1000000"), utf8("-i0.05"), utf8("-f"), utf8("plain")},
        test_support::environment_without_x());
    QVERIFY(command.wait_for_output(plain(place) + QStringLiteral("\n")));
    QVERIFY(set_outputs({QStringLiteral("HEADLESS-3")}, false));
    if (is_sway() && is_sway_output_on(QStringLiteral("HEADLESS-3"))) {
        QSKIP("this sway keeps a headless output on when told to turn it off");
    }
    // The compositor puts the cursor back into what is left of the layout, and the run goes on
    // with the new place: no reading fails and none repeats the old place once it moved.
    QString moved;
    QVERIFY(test_support::wait_for([&] {
        moved = reading(reader);
        return moved != plain(place) && moved.contains(QLatin1Char(' ')) && moved.at(0).isDigit();
    }));
    QVERIFY(command.wait_for_output(moved + QStringLiteral("\n")));
    QVERIFY(command.send(SIGINT));
    const test_support::finished_command ended = command.finish();
    QCOMPARE(ended.status, 128 + SIGINT);
    QCOMPARE(ended.errors, utf8("強制停止されました\n"));
    const QStringList lines = ended.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const qsizetype first_moved = lines.indexOf(moved);
    for (qsizetype k = 0; k < lines.size(); ++k) {
        QCOMPARE(lines[k], k < first_moved ? plain(place) : moved);
    }
    QVERIFY(set_outputs({QStringLiteral("HEADLESS-3")}, true));
    QVERIFY(lay_outputs_out());
}

void test_compositor_session::no_output_at_all_fails_the_reading() {
    QVERIFY(hand_ != nullptr);
    QVERIFY(hand_->move_to({700, 300}, any_layout));
    wayland::compositor_pointer_reader reader;
    QVERIFY2(test_support::wait_for([&] {
                 return reading(reader) == plain({700, 300});
             }),
             qPrintable(reading(reader)));

    QVERIFY(set_outputs(all_outputs, false));
    if (is_sway() && is_sway_output_on(QStringLiteral("HEADLESS-1"))) {
        QSKIP("this sway keeps a headless output on when told to turn it off");
    }
    QVERIFY2(test_support::wait_for([&] { return !reading(reader).at(0).isDigit(); }),
             qPrintable(reading(reader)));
    const QString failure = reading(reader);
    const auto command = test_support::run_command({utf8("-f"), utf8("plain")},
                                                   test_support::environment_without_x());
    QCOMPARE(command.output, QString());
    QCOMPARE(command.errors, utf8("エラーが発生しました: ") + failure + utf8("\n"));
    QCOMPARE(command.status, 1);

    QVERIFY(set_outputs(all_outputs, true));
    QVERIFY(lay_outputs_out());
    QVERIFY(hand_->move_to({800, 100}, any_layout));
    QVERIFY2(test_support::wait_for([&] {
                 return reading(reader) == plain({800, 100});
             }),
             qPrintable(reading(reader)));
}

// Qt's bridge to the accessibility bus stays off without a screen reader running, unless asked.
QProcessEnvironment as_a_screen_reader_sees_it(QProcessEnvironment environment) {
    environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    return environment;
}

// The window's program, found in sway's tree.
class window_program : public test_support::window_program {
public:
    using test_support::window_program::window_program;

    // Waits until sway shows the window; false when the program ended first.
    bool find_window() {
        return process.waitForStarted() &&
               test_support::wait_for("window in sway's tree",
                                      [&] {
                                          node = sway_node_of(process.processId());
                                          return !node.isEmpty() ||
                                                 process.state() == QProcess::NotRunning;
                                      }) &&
               !node.isEmpty();
    }

    QJsonObject node; // sway's, of the window

private:
    static QJsonObject find_node(const QJsonObject& node, qint64 pid) {
        if (node[QStringLiteral("pid")].toInteger() == pid &&
            node[QStringLiteral("type")].toString() == QStringLiteral("con")) {
            return node;
        }
        for (const char* children : {"nodes", "floating_nodes"}) {
            for (const QJsonValue child : node[QLatin1String(children)].toArray()) {
                QJsonObject found = find_node(child.toObject(), pid);
                if (!found.isEmpty()) {
                    return found;
                }
            }
        }
        return {};
    }

    static QJsonObject sway_node_of(qint64 pid) {
        const test_support::tool_result tree = test_support::run_tool(
            QStringLiteral("swaymsg"), {QStringLiteral("-t"), QStringLiteral("get_tree")});
        return find_node(QJsonDocument::fromJson(tree.output).object(), pid);
    }
};

// The program's control of that caption and role, as a screen reader finds it.
std::optional<test_support::accessibility_tree::node>
control_of(test_support::accessibility_tree& tree, const window_program& program, const char* name,
           const QStringList& roles) {
    const auto app = tree.application_of(program.process.processId());
    return app ? tree.find(*app, utf8(name), roles) : std::nullopt;
}

void test_compositor_session::the_window_is_a_wayland_client_data() {
    QTest::addColumn<bool>("has_display");
    QTest::addColumn<QString>("user_platform");
    QTest::addColumn<QString>("shell");
    QTest::newRow("no X server") << false << QString() << QStringLiteral("xdg_shell");
    QTest::newRow("the session's Xwayland in DISPLAY")
        << true << QString() << QStringLiteral("xdg_shell");
    QTest::newRow("the user's QT_QPA_PLATFORM=wayland")
        << true << QStringLiteral("wayland") << QStringLiteral("xdg_shell");
    QTest::newRow("the user's QT_QPA_PLATFORM=xcb")
        << true << QStringLiteral("xcb") << QStringLiteral("xwayland");
}

void test_compositor_session::the_window_is_a_wayland_client() {
    QFETCH(bool, has_display);
    QFETCH(QString, user_platform);
    QFETCH(QString, shell);
    if (!is_sway()) {
        // labwc keeps no tree a test can ask: the window is found as a screen reader finds it,
        // and a program with a window and no X connection has a Wayland window.
        window_program program(
            as_a_screen_reader_sees_it(has_display ? QProcessEnvironment::systemEnvironment()
                                                   : test_support::environment_without_x()),
            user_platform);
        test_support::accessibility_tree tree;
        QVERIFY2(
            test_support::wait_for([&] {
                const auto start = control_of(tree, program, "開始", test_support::button_roles());
                return start && tree.is_shown(*start);
            }),
            qPrintable(tree.error() + QString::fromUtf8(program.process.readAllStandardError())));
        QCOMPARE(program.is_connected_to_x(), shell == QStringLiteral("xwayland"));
        return;
    }
    window_program program(has_display ? QProcessEnvironment::systemEnvironment()
                                       : test_support::environment_without_x(),
                           user_platform);
    QVERIFY2(program.find_window(), program.process.readAllStandardError().constData());
    QCOMPARE(program.node[QStringLiteral("shell")].toString(), shell);
    // Qt's X11 platform keeps its connection for the window's life; a Wayland window has none.
    QCOMPARE(program.is_connected_to_x(), shell == QStringLiteral("xwayland"));
    if (shell == QStringLiteral("xdg_shell")) {
        QCOMPARE(program.node[QStringLiteral("app_id")].toString(),
                 QStringLiteral("io.github.mousecoords.MouseCoords"));
    }
    QVERIFY(sway(QStringLiteral("[pid=%1] kill").arg(program.process.processId())));
    QVERIFY(program.process.waitForFinished(10000));
    QCOMPARE(program.process.exitCode(), 0);
}

// wtype, a virtual keyboard of wlroots', types into the focused window. Each wtype is a new
// keyboard with a keymap of its own, whose first key a client can miss while it takes the
// keymap in: the keys wait a while (0.3 s) after it.
bool type(const QStringList& keys) {
    return run(QStringLiteral("wtype"),
               QStringList{QStringLiteral("-s"), QStringLiteral("300")} + keys);
}

void test_compositor_session::a_run_in_the_wayland_window_data() {
    QTest::addColumn<QPoint>("place");
    QTest::newRow("scale 1.5") << QPoint(1203, 777);
    QTest::newRow("scale 1.75, last pixel") << panel_175.bottomRight();
}

void test_compositor_session::a_run_in_the_wayland_window() {
    QFETCH(QPoint, place);
    QVERIFY(hand_ != nullptr);
    if (!is_sway()) {
        // Where the test can't tell which window has the focus (labwc), the run is set up and
        // started as a screen reader's user does it, and read back the same way.
        QVERIFY(hand_->move_to(place, any_layout));
        window_program program(
            as_a_screen_reader_sees_it(QProcessEnvironment::systemEnvironment()));
        test_support::accessibility_tree tree;
        std::optional<test_support::accessibility_tree::node> count;
        QVERIFY2(
            test_support::wait_for([&] {
                count = control_of(tree, program, "カウント回数:", test_support::entry_roles());
                return count && tree.is_shown(*count);
            }),
            qPrintable(tree.error() + QString::fromUtf8(program.process.readAllStandardError())));
        const auto interval =
            control_of(tree, program, "カウント時間（秒）:", test_support::entry_roles());
        const auto output = control_of(tree, program, "出力:", test_support::entry_roles());
        const auto start = control_of(tree, program, "開始", test_support::button_roles());
        QVERIFY2(interval && output && start, qPrintable(tree.error()));
        QVERIFY(tree.set_text(*count, utf8("1")) && tree.set_text(*interval, utf8("0")));
        QVERIFY(tree.press(*start));
        const QString expected =
            utf8("1回目: (%1, %2)\n").arg(place.x()).arg(place.y()) + finished;
        std::optional<QString> shown;
        QVERIFY2(test_support::wait_for([&] {
                     shown = tree.text(*output);
                     return shown == expected;
                 }),
                 qPrintable(shown.value_or(tree.error())));
        QVERIFY(!program.is_connected_to_x());
        return;
    }
    // First, since sway's focus follows the pointer: the window opens on the pointer's output.
    QVERIFY(hand_->move_to(place, any_layout));
    // With the session's Xwayland in DISPLAY, as a desktop starts it.
    window_program program(QProcessEnvironment::systemEnvironment());
    QVERIFY2(program.find_window(), program.process.readAllStandardError().constData());
    QCOMPARE(program.node[QStringLiteral("shell")].toString(), QStringLiteral("xdg_shell"));
    QVERIFY(test_support::wait_for([&] {
        return program.find_window() && program.node[QStringLiteral("focused")].toBool();
    }));

    // The count, Tab, the interval and Return, as a user types them; then the output area,
    // two Tabs on past 開始 and the disabled 停止, all of it copied.
    QVERIFY(type({utf8("1"), utf8("-k"), utf8("Tab"), utf8("0"), utf8("-k"), utf8("Return")}));
    QTest::qWait(1000); // a run of one reading without pauses has long ended by then
    QVERIFY(type({utf8("-k"), utf8("Tab"), utf8("-k"), utf8("Tab"), utf8("-M"), utf8("ctrl"),
                  utf8("a"), utf8("c"), utf8("-m"), utf8("ctrl")}));
    const QString expected = utf8("1回目: (%1, %2)\n").arg(place.x()).arg(place.y()) + finished;
    QString copied;
    QVERIFY2(
        test_support::wait_for([&] {
            copied = QString::fromUtf8(
                test_support::run_tool(QStringLiteral("wl-paste"), {QStringLiteral("-n")}).output);
            return copied == expected;
        }),
        qPrintable(copied));
    QVERIFY(!program.is_connected_to_x());
    QVERIFY(sway(QStringLiteral("[pid=%1] kill").arg(program.process.processId())));
    QVERIFY(program.process.waitForFinished(10000));
    QCOMPARE(program.process.exitCode(), 0);
}

QJsonObject box_of(const window_program& program) {
    return program.node[QStringLiteral("rect")].toObject();
}

// The window's program as a desktop starts it, its Wayland window shown and focused.
bool open_focused(window_program& program) {
    return program.find_window() &&
           program.node[QStringLiteral("shell")].toString() == QStringLiteral("xdg_shell") &&
           test_support::wait_for([&] {
               return program.find_window() && program.node[QStringLiteral("focused")].toBool();
           });
}

// The program's windows from now on without sway's title bar and borders, whose sizes sway's
// tree tells only in part: a window's content then fills the box sway gives it. Set before the
// window comes, so that it is laid out at that box by the time the test looks for a widget.
bool without_borders() {
    return sway(QStringLiteral("for_window [app_id=\"io.github.mousecoords.MouseCoords\"] "
                               "border none"));
}

// Where the centre of one of the program's widgets lies on the layout, for a window without
// borders: a window built here at the size sway gave the program's lays its widgets out alike.
template <typename pick>
std::optional<QPoint> centre_on_layout(window_program& program, pick widget_of) {
    if (!test_support::wait_for("window without borders in sway's tree", [&] {
            if (!program.find_window()) {
                return false;
            }
            const QJsonObject content = program.node[QStringLiteral("window_rect")].toObject();
            const QJsonObject box = box_of(program);
            return content[QStringLiteral("x")].toInt() == 0 &&
                   content[QStringLiteral("y")].toInt() == 0 &&
                   content[QStringLiteral("width")] == box[QStringLiteral("width")] &&
                   content[QStringLiteral("height")] == box[QStringLiteral("height")];
        })) {
        return std::nullopt;
    }
    const QJsonObject box = box_of(program);
    main_window twin;
    // Laid out as when shown, without a window on any screen.
    twin.setAttribute(Qt::WA_DontShowOnScreen);
    twin.resize(box[QStringLiteral("width")].toInt(), box[QStringLiteral("height")].toInt());
    twin.show();
    const QWidget* widget = widget_of(twin);
    return QPoint(box[QStringLiteral("x")].toInt(), box[QStringLiteral("y")].toInt()) +
           widget->mapTo(&twin, widget->rect().center());
}

QString pasted() {
    return QString::fromUtf8(
        test_support::run_tool(QStringLiteral("wl-paste"), {QStringLiteral("-n")}).output);
}

// Copies all of the focused field with the keys, again and again until the clipboard holds
// expected: the focus may reach the field only when the run ends.
bool copy_until(const QString& expected, QString& copied) {
    return test_support::wait_for(
        "copy of the field on the clipboard",
        [&] {
            type({utf8("-M"), utf8("ctrl"), utf8("a"), utf8("c"), utf8("-m"), utf8("ctrl")});
            copied = pasted();
            return copied == expected;
        },
        20000);
}

QString sample_line(int number, QPoint place) {
    return utf8("%1回目: (%2, %3)\n").arg(number).arg(place.x()).arg(place.y());
}

void test_compositor_session::a_run_stopped_in_the_wayland_window_data() {
    QTest::addColumn<bool>("is_clicked");        // else reached with Tab and pressed with Space
    QTest::addColumn<bool>("is_return_pressed"); // once line 1 is written
    QTest::newRow("Stop with Tab and Space") << false << false;
    QTest::newRow("Stop clicked") << true << false;
    QTest::newRow("Return during the run, then Stop with Tab and Space") << false << true;
}

void test_compositor_session::a_run_stopped_in_the_wayland_window() {
    QFETCH(bool, is_clicked);
    QFETCH(bool, is_return_pressed);
    if (!is_sway()) {
        QSKIP("the test finds the window in sway's tree");
    }
    if (hand_ == nullptr) {
        QVERIFY(renew_hand());
    }
    QPoint place(700, 400); // on the first output, where the window opens
    QVERIFY(hand_->move_to(place, any_layout));
    QVERIFY(without_borders());
    // Read as a screen reader reads it too: whether 停止 can be clicked yet.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    window_program program(environment);
    QVERIFY2(open_focused(program), program.process.readAllStandardError().constData());

    // The first reading comes after a pause that leaves time for the keys that stop the run, a
    // stop taking effect at the next reading; with Return, a pause that holds line 1 and the
    // keys, and the stop then comes before line 2 is read.
    const QString interval = is_return_pressed ? utf8("4") : utf8("2");
    QVERIFY(type({utf8("100"), utf8("-k"), utf8("Tab"), interval, utf8("-k"), utf8("Return")}));
    QString expected;
    if (is_return_pressed) {
        QTest::qWait(5000);
        QVERIFY(type({utf8("-k"), utf8("Return")}));
        expected = sample_line(1, place);
    }
    if (is_clicked) {
        // The keys typed before may reach the window after a click made at once.
        test_support::accessibility_tree tree;
        std::optional<test_support::accessibility_tree::node> stop;
        QVERIFY2(test_support::wait_for([&] {
                     const auto app = tree.application_of(program.process.processId());
                     stop =
                         app ? tree.find(*app, utf8("停止"),
                                         {QStringLiteral("push button"), QStringLiteral("button")})
                             : std::nullopt;
                     return stop && tree.is_enabled(*stop);
                 }),
                 qPrintable(tree.error()));
        const auto button =
            centre_on_layout(program, [](main_window& twin) { return twin.btn_stop; });
        QVERIFY(button);
        place = *button;
        QVERIFY(hand_->move_to(place, any_layout));
        QVERIFY(hand_->click());
    } else {
        // From the interval's field on past the disabled 開始.
        QVERIFY(type({utf8("-k"), utf8("Tab"), utf8("-k"), utf8("space")}));
    }
    expected += sample_line(is_return_pressed ? 2 : 1, place) + utf8("強制停止されました\n");
    // At the run's end the focus goes from 停止 to 開始: one Tab on, past the disabled 停止,
    // is the output area, whether the run has ended or not.
    QVERIFY(type({utf8("-k"), utf8("Tab")}));
    QString copied;
    QVERIFY2(copy_until(expected, copied), qPrintable(copied));

    // Back to idle: one Shift+Tab goes past the disabled 停止 to 開始, which starts anew and
    // hands its focus to 停止; one Tab on is the output area.
    QVERIFY(type({utf8("-M"), utf8("shift"), utf8("-k"), utf8("Tab"), utf8("-m"), utf8("shift"),
                  utf8("-k"), utf8("space")}));
    QVERIFY(type({utf8("-k"), utf8("Tab")}));
    QVERIFY2(copy_until(sample_line(1, place), copied), qPrintable(copied));
    QVERIFY(sway(QStringLiteral("[pid=%1] kill").arg(program.process.processId())));
    QVERIFY(program.process.waitForFinished(10000));
    QCOMPARE(program.process.exitCode(), 0);
}

void test_compositor_session::the_edit_menu_of_the_wayland_window() {
    if (!is_sway()) {
        QSKIP("the test finds the window in sway's tree");
    }
    if (hand_ == nullptr) {
        QVERIFY(renew_hand());
    }
    QVERIFY(hand_->move_to({700, 400}, any_layout));
    QVERIFY(without_borders());
    // Read as a screen reader reads it too: what the field holds.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    window_program program(environment);
    QVERIFY2(open_focused(program), program.process.readAllStandardError().constData());

    // The count's field has the focus first. The menu opens at the pointer with nothing
    // chosen, and Up chooses its last item, すべてを選択; what it selected is then copied.
    QVERIFY(type({utf8("12")}));
    // The keys typed may reach the window after a click made at once.
    test_support::accessibility_tree tree;
    QVERIFY2(test_support::wait_for([&] {
                 const auto app = tree.application_of(program.process.processId());
                 const auto count =
                     app ? tree.find(*app, utf8("カウント回数:"),
                                     {QStringLiteral("text"), QStringLiteral("entry")})
                         : std::nullopt;
                 return count && tree.text(*count) == utf8("12");
             }),
             qPrintable(tree.error()));
    const auto field =
        centre_on_layout(program, [](main_window& twin) { return twin.entry_count; });
    QVERIFY(field);
    QVERIFY(hand_->move_to(*field, any_layout));
    QVERIFY(hand_->right_click());
    QTest::qWait(1000); // keys that come before the menu is shown go to the field
    QVERIFY(type({utf8("-k"), utf8("Up"), utf8("-k"), utf8("Return")}));
    QString copied;
    QVERIFY2(test_support::wait_for(
                 [&] {
                     type({utf8("-M"), utf8("ctrl"), utf8("c"), utf8("-m"), utf8("ctrl")});
                     copied = pasted();
                     return copied == utf8("12");
                 },
                 20000),
             qPrintable(copied));
    QVERIFY(sway(QStringLiteral("[pid=%1] kill").arg(program.process.processId())));
    QVERIFY(program.process.waitForFinished(10000));
    QCOMPARE(program.process.exitCode(), 0);
}

void test_compositor_session::measure_for_the_benchmark() {
    if (qEnvironmentVariable("MOUSE_COORDS_CAPTURE_MEASURE") != QStringLiteral("1")) {
        QSKIP("set MOUSE_COORDS_CAPTURE_MEASURE=1 to print the figures");
    }
    if (hand_ == nullptr) {
        hand_ = std::make_unique<test_support::wlr_virtual_pointer>();
    }
    QVERIFY(hand_->move_to({100, 100}, any_layout));
    wayland::compositor_pointer_reader reader;
    QVERIFY(test_support::wait_for([&] { return reading(reader) == plain({100, 100}); }));
    test_support::print_reading_figures(
        reader, has_software_cursor() ? 1000 : 10'000,
        [](int i) { return QPoint(100 + i % 2 * 900 + i % 5 * 300, 100 + i % 3 * 200); },
        [this](QPoint place) { hand_->move_to(place, any_layout); });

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

void test_compositor_session::cleanupTestCase() {
    hand_.reset();
}

int main(int argc, char* argv[]) {
    if (argc > 1 && QByteArray(argv[1]) == "--witness") {
        return test_support::run_wayland_witness();
    }
    // The compositor's own Xwayland, which the runner names in DISPLAY.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    const wayland::offered_ways ways = offered_ways();
    if (!ways.cursor_sessions && !ways.overlay) {
        std::puts("skipped: this compositor tells a client nothing of the pointer");
        return 77;
    }
    test_compositor_session test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_compositor_session.moc"
