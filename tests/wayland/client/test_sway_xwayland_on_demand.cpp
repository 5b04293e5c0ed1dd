// Run by run_in_sway.sh as sway's session command, before anything has connected to sway's
// Xwayland, which sway (xwayland enable) starts only when an X11 client first connects: the
// command, run as a terminal of the session runs it, with WAYLAND_DISPLAY and DISPLAY both
// set, reads the true point and starts no Xwayland; nor does the window's program, a Wayland
// window there. Skipped where sway starts Xwayland with the session.
#include <cstdio>
#include <memory>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRect>
#include <QTest>

#include "support/command_runner.hpp"
#include "support/private_display.hpp"
#include "support/process_tree.hpp"
#include "support/reading_text.hpp"
#include "support/run_tool.hpp"
#include "support/seen_while.hpp"
#include "support/wait_for.hpp"
#include "support/window_program.hpp"
#include "support/x_test_client.hpp"
#include "wayland/client/compositor_pointer_reader.hpp"
#include "wlr_virtual_pointer.hpp"

using test_support::plain;
using test_support::reading;

namespace {

// Any box that holds the layout: the virtual pointer reaches its corner exactly, and moves from
// there by whole pixels.
const QRect any_layout(0, 0, 10000, 10000);

QJsonDocument swaymsg(const QStringList& arguments) {
    return QJsonDocument::fromJson(
        test_support::run_tool(QStringLiteral("swaymsg"), arguments).output);
}

// The first output's box in sway's layout.
QRect first_output() {
    const QJsonObject rect = swaymsg({QStringLiteral("-t"), QStringLiteral("get_outputs")})
                                 .array()
                                 .first()[QStringLiteral("rect")]
                                 .toObject();
    return {rect[QStringLiteral("x")].toInt(), rect[QStringLiteral("y")].toInt(),
            rect[QStringLiteral("width")].toInt(), rect[QStringLiteral("height")].toInt()};
}

// Whether the session has an Xwayland: the runner's PID namespace holds the session's every
// process below MOUSE_COORDS_SESSION_ROOT, the one wlroots starts apart from sway's own children
// among them. sway starts it with -terminate, and it ends as soon as its last client has gone:
// a test watches for it all along (test_support::is_seen_while).
bool has_xwayland() {
    return test_support::has_process_below(
        qEnvironmentVariableIntValue("MOUSE_COORDS_SESSION_ROOT"), "Xwayland");
}

// Whether the process has a window in sway's tree, and on which shell ("xdg_shell" for a
// Wayland one, "xwayland").
bool has_window_of(qint64 pid, const QString& shell, const QJsonObject& node) {
    if (node[QStringLiteral("pid")].toInteger() == pid &&
        node[QStringLiteral("shell")].toString() == shell) {
        return true;
    }
    for (const char* children : {"nodes", "floating_nodes"}) {
        for (const QJsonValue child : node[QLatin1String(children)].toArray()) {
            if (has_window_of(pid, shell, child.toObject())) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

class test_sway_xwayland_on_demand : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void the_command_reads_the_true_point_and_starts_no_xwayland_data();
    void the_command_reads_the_true_point_and_starts_no_xwayland();
    void an_x_server_nested_in_the_session_is_read_through_x();
    void the_window_starts_no_xwayland_either_data();
    void the_window_starts_no_xwayland_either();

private:
    std::unique_ptr<test_support::wlr_virtual_pointer> hand_;
};

void test_sway_xwayland_on_demand::initTestCase() {
    QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "sway names no Xwayland in DISPLAY");
    hand_ = std::make_unique<test_support::wlr_virtual_pointer>();
    QVERIFY2(hand_->is_ready(), "sway offers no zwlr_virtual_pointer_manager_v1");
}

void test_sway_xwayland_on_demand::the_command_reads_the_true_point_and_starts_no_xwayland_data() {
    QTest::addColumn<QPoint>("place");
    const QRect output = first_output();
    QTest::newRow("near the corner") << output.topLeft() + QPoint(20, 30);
    QTest::newRow("odd pixels") << output.topLeft() + QPoint(1001, 333);
    QTest::newRow("the last pixel") << output.bottomRight();
}

void test_sway_xwayland_on_demand::the_command_reads_the_true_point_and_starts_no_xwayland() {
    QFETCH(QPoint, place);
    QVERIFY(hand_->move_to(place, any_layout));
    // The compositor moves a cursor session's cursor with the frame it shows next: the command
    // runs once a reader of the test's own, a Wayland client as well, sees the point.
    wayland::compositor_pointer_reader reader;
    QVERIFY2(test_support::wait_for([&] { return reading(reader) == plain(place); }),
             qPrintable(reading(reader)));
    reader.release();

    // As a terminal of the session has it, with DISPLAY naming sway's Xwayland.
    test_support::finished_command command;
    const bool is_started = test_support::is_seen_while(has_xwayland, [&] {
        command = test_support::run_command({QStringLiteral("-f"), QStringLiteral("plain")},
                                            QProcessEnvironment::systemEnvironment());
    });

    QCOMPARE(command.errors, QString());
    QCOMPARE(command.output, plain(place) + QStringLiteral("\n"));
    QCOMPARE(command.status, 0);
    QVERIFY2(!is_started, "the command started sway's Xwayland");
}

void test_sway_xwayland_on_demand::an_x_server_nested_in_the_session_is_read_through_x() {
    // An Xvfb started in the session, as an Xephyr would be, which writes its own lock file,
    // named in DISPLAY; its pointer is elsewhere than sway's.
    const test_support::xvfb_server nested;
    test_support::x_test_client hand(nested.name().c_str());
    hand.map_window();
    hand.warp_pointer(77, 555);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QString::fromStdString(nested.name()));

    test_support::finished_command command;
    const bool is_started = test_support::is_seen_while(has_xwayland, [&] {
        command = test_support::run_command({QStringLiteral("-f"), QStringLiteral("plain")},
                                            environment);
    });

    QCOMPARE(command.errors, QString());
    QCOMPARE(command.output, QStringLiteral("77 555\n"));
    QCOMPARE(command.status, 0);
    QVERIFY2(!is_started, "the command started sway's Xwayland");
}

void test_sway_xwayland_on_demand::the_window_starts_no_xwayland_either_data() {
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("shell");
    QTest::newRow("as a desktop starts it: a Wayland window")
        << QString() << QStringLiteral("xdg_shell");
    // What the watch for Xwayland must see.
    QTest::newRow("the user's QT_QPA_PLATFORM=xcb: Xwayland's window")
        << QStringLiteral("xcb") << QStringLiteral("xwayland");
}

void test_sway_xwayland_on_demand::the_window_starts_no_xwayland_either() {
    QFETCH(QString, platform);
    QFETCH(QString, shell);
    test_support::window_program program(QProcessEnvironment::systemEnvironment(), platform);
    QVERIFY(program.process.waitForStarted());
    const auto has_window = [&] {
        return has_window_of(program.process.processId(), shell,
                             swaymsg({QStringLiteral("-t"), QStringLiteral("get_tree")}).object());
    };
    QVERIFY2(test_support::wait_for(
                 [&] { return program.process.state() == QProcess::NotRunning || has_window(); },
                 20000) &&
                 program.process.state() != QProcess::NotRunning,
             program.process.readAllStandardError().constData());
    // Qt's X11 platform keeps its connection, and its Xwayland, for the window's life.
    QCOMPARE(has_xwayland(), shell == QStringLiteral("xwayland"));

    swaymsg({QStringLiteral("[pid=%1] kill").arg(program.process.processId())});
    QVERIFY(program.has_ended_within(10000));
    QCOMPARE(program.process.exitCode(), 0);
}

int main(int argc, char* argv[]) {
    if (qEnvironmentVariable("MOUSE_COORDS_COMPOSITOR") != QStringLiteral("sway")) {
        std::fprintf(stderr, "test_sway_xwayland_on_demand: run it through "
                             "tests/wayland/run_in_sway.sh\n");
        return 2;
    }
    // No GUI application: nothing of the test's own may connect to sway's Xwayland.
    QCoreApplication app(argc, argv);
    if (has_xwayland()) {
        std::puts("skipped: this sway starts Xwayland with the session");
        return 77;
    }
    test_sway_xwayland_on_demand test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_sway_xwayland_on_demand.moc"
