// Run by run_in_sway.sh as sway's session command, before anything has connected to sway's
// Xwayland, which sway (xwayland enable) starts only when an X11 client first connects: the
// command, run as a terminal of the session runs it, with WAYLAND_DISPLAY and DISPLAY both
// set, reads the true point and starts no Xwayland; nor does the window's program, a Wayland
// window there. Skipped where sway starts Xwayland with the session.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRect>
#include <QTest>

#include <unistd.h>

#include "support/command_runner.hpp"
#include "support/private_display.hpp"
#include "support/reading_text.hpp"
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
    QProcess process;
    process.start(QStringLiteral("swaymsg"), arguments);
    process.waitForFinished(10000);
    return QJsonDocument::fromJson(process.readAllStandardOutput());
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

// Whether an Xwayland serves this session's DISPLAY: wlroots starts it apart from sway's own
// children, so it is known by its display and by the mount namespace the runner gives the
// session (the same display's number may be another session's elsewhere).
// The namespace a link of /proc/PID/ns names ("mnt:[4026531841]"); QFileInfo would make a path
// of it.
QByteArray namespace_of(const QString& link) {
    char target[64];
    const ssize_t length = readlink(link.toLocal8Bit().constData(), target, sizeof target);
    return length > 0 ? QByteArray(target, static_cast<int>(length)) : QByteArray();
}

bool has_xwayland() {
    const QString display = qEnvironmentVariable("DISPLAY");
    const QByteArray own_mounts = namespace_of(QStringLiteral("/proc/self/ns/mnt"));
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile command_line(QStringLiteral("/proc/%1/cmdline").arg(entry));
        if (!command_line.open(QIODevice::ReadOnly)) {
            continue;
        }
        const QList<QByteArray> arguments = command_line.readAll().split('\0');
        if (arguments.size() > 1 &&
            QFileInfo(QString::fromUtf8(arguments[0])).fileName() == QStringLiteral("Xwayland") &&
            QString::fromUtf8(arguments[1]) == display &&
            namespace_of(QStringLiteral("/proc/%1/ns/mnt").arg(entry)) == own_mounts) {
            return true;
        }
    }
    return false;
}

// Whether an Xwayland of the session ran while action did. sway starts it with -terminate, and
// it ends as soon as its last client has gone: it is watched for all along.
bool is_xwayland_started_by(const std::function<void()>& action) {
    std::atomic<bool> is_done{false};
    std::atomic<bool> is_seen{false};
    std::thread watcher([&] {
        while (!is_done) {
            is_seen = is_seen || has_xwayland();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    action();
    is_done = true;
    watcher.join();
    return is_seen || has_xwayland();
}

bool has_window_of(qint64 pid, const QJsonObject& node) {
    if (node[QStringLiteral("pid")].toInteger() == pid &&
        node[QStringLiteral("shell")].toString() == QStringLiteral("xdg_shell")) {
        return true;
    }
    for (const char* children : {"nodes", "floating_nodes"}) {
        for (const QJsonValue child : node[QLatin1String(children)].toArray()) {
            if (has_window_of(pid, child.toObject())) {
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
    const bool is_started = is_xwayland_started_by([&] {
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
    const bool is_started = is_xwayland_started_by([&] {
        command = test_support::run_command({QStringLiteral("-f"), QStringLiteral("plain")},
                                            environment);
    });

    QCOMPARE(command.errors, QString());
    QCOMPARE(command.output, QStringLiteral("77 555\n"));
    QCOMPARE(command.status, 0);
    QVERIFY2(!is_started, "the command started sway's Xwayland");
}

void test_sway_xwayland_on_demand::the_window_starts_no_xwayland_either() {
    test_support::window_program program(QProcessEnvironment::systemEnvironment());
    QVERIFY(program.process.waitForStarted());
    QVERIFY2(
        test_support::wait_for(
            [&] {
                return program.process.state() == QProcess::NotRunning ||
                       has_window_of(
                           program.process.processId(),
                           swaymsg({QStringLiteral("-t"), QStringLiteral("get_tree")}).object());
            },
            20000) &&
            program.process.state() != QProcess::NotRunning,
        program.process.readAllStandardError().constData());
    // Qt's X11 platform would keep its connection, and its Xwayland, for the window's life.
    QVERIFY2(!has_xwayland(), "the window's program started sway's Xwayland");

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
