// Run by run_in_kwin.sh as KWin's session command, before anything has connected to KWin's
// Xwayland: a KWin that starts Xwayland only when an X11 client first connects (KWin 6) starts
// none for the command, which reads the true point with DISPLAY and WAYLAND_DISPLAY both set as
// a terminal of the session has them, nor for the window's program, which opens a Wayland
// window and asks no X server anything. Skipped where KWin starts Xwayland with the session
// (KWin 5.27).
#include <algorithm>
#include <cstdio>
#include <optional>

#include <QCoreApplication>
#include <QFile>
#include <QTest>

#include "kwin_fake_pointer.hpp"
#include "kwin_windows.hpp"
#include "support/command_runner.hpp"
#include "support/process_tree.hpp"
#include "support/reading_text.hpp"
#include "support/seen_while.hpp"
#include "support/wait_for.hpp"
#include "support/window_program.hpp"
#include "wayland/kwin/kwin_pointer_reader.hpp"

namespace {

// The field after the command's name in /proc/PID/stat, which may itself hold blanks.
qint64 parent_of(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QByteArray text = stat.readAll();
    return text.mid(text.lastIndexOf(')') + 2).split(' ').value(1).toLongLong();
}

QString command_of(qint64 pid) {
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    return comm.open(QIODevice::ReadOnly) ? QString::fromUtf8(comm.readAll().trimmed())
                                          : QString();
}

// The KWin whose session command this test is: an ancestor of it.
qint64 session_kwin() {
    for (qint64 pid = parent_of(QCoreApplication::applicationPid()); pid > 1;
         pid = parent_of(pid)) {
        if (command_of(pid) == QStringLiteral("kwin_wayland")) {
            return pid;
        }
    }
    return 0;
}

// KWin starts its Xwayland as a child of its own.
bool has_xwayland(qint64 kwin) {
    return test_support::has_process_below(kwin, "Xwayland");
}

} // namespace

class test_kwin_xwayland_on_demand : public QObject {
    Q_OBJECT

public:
    explicit test_kwin_xwayland_on_demand(qint64 kwin)
        : kwin_(kwin) {}

private slots:
    // First: KWin keeps the Xwayland an X11 window makes it start.
    void the_command_reads_the_true_point_and_starts_no_xwayland_data();
    void the_command_reads_the_true_point_and_starts_no_xwayland();
    void starts_xwayland_only_for_an_x11_window_data();
    void starts_xwayland_only_for_an_x11_window();

private:
    qint64 kwin_;
};

void test_kwin_xwayland_on_demand::the_command_reads_the_true_point_and_starts_no_xwayland_data() {
    // On KWin's one 1280 × 720 output.
    QTest::addColumn<QPoint>("place");
    QTest::newRow("odd pixels") << QPoint(1001, 333);
    QTest::newRow("the last pixel") << QPoint(1279, 719);
}

void test_kwin_xwayland_on_demand::the_command_reads_the_true_point_and_starts_no_xwayland() {
    QFETCH(QPoint, place);
    // KWin may drop a move: it is made again until a reader of the test's own, which asks no X
    // server either, reads the point.
    test_support::kwin_fake_pointer hand;
    wayland::kwin_pointer_reader witness;
    QVERIFY2(test_support::wait_for([&] {
                 hand.move_to(place.x(), place.y());
                 return test_support::reading(witness) == test_support::plain(place);
             }),
             qPrintable(test_support::reading(witness)));
    witness.release();

    // As a terminal of the session has it, with DISPLAY naming KWin's Xwayland.
    test_support::finished_command command;
    const bool is_started = test_support::is_seen_while(
        [&] { return has_xwayland(kwin_); },
        [&] {
            command = test_support::run_command({QStringLiteral("-f"), QStringLiteral("plain")},
                                                QProcessEnvironment::systemEnvironment());
        });

    QCOMPARE(command.errors, QString());
    QCOMPARE(command.output, test_support::plain(place) + QStringLiteral("\n"));
    QCOMPARE(command.status, 0);
    QVERIFY2(!is_started, "the command started KWin's Xwayland");
}

void test_kwin_xwayland_on_demand::starts_xwayland_only_for_an_x11_window_data() {
    QTest::addColumn<QString>("user_platform");
    QTest::addColumn<QString>("shell");
    // In this order: KWin keeps the Xwayland it started.
    QTest::newRow("as a desktop starts it") << QString() << QStringLiteral("xdg_shell");
    QTest::newRow("the user's QT_QPA_PLATFORM=xcb")
        << QStringLiteral("xcb") << QStringLiteral("xwayland");
}

void test_kwin_xwayland_on_demand::starts_xwayland_only_for_an_x11_window() {
    QFETCH(QString, user_platform);
    QFETCH(QString, shell);
    // With KWin's Xwayland in DISPLAY, which KWin starts once a client connects to it.
    test_support::window_program program(QProcessEnvironment::systemEnvironment(), user_platform);
    QVERIFY(program.process.waitForStarted());
    std::optional<test_support::kwin_window> window;
    QVERIFY2(test_support::wait_for(
                 [&] {
                     const auto windows =
                         test_support::kwin_windows_of(program.process.processId());
                     if (windows && !windows->empty()) {
                         window = windows->front();
                     }
                     return window || program.process.state() == QProcess::NotRunning;
                 },
                 20000) &&
                 window,
             program.process.readAllStandardError().constData());
    QCOMPARE(window->shell, shell);
    QCOMPARE(has_xwayland(kwin_), shell == QStringLiteral("xwayland"));

    QVERIFY(test_support::kwin_windows_of(program.process.processId(),
                                          test_support::window_action::close));
    QVERIFY(program.has_ended_within(10000));
    QCOMPARE(program.process.exitCode(), 0);
}

int main(int argc, char* argv[]) {
    if (qEnvironmentVariable("MOUSE_COORDS_KWIN_SESSION") != QStringLiteral("1")) {
        std::fprintf(stderr, "test_kwin_xwayland_on_demand: run it through "
                             "tests/wayland/run_in_kwin.sh\n");
        return 2;
    }
    // No GUI application: nothing of the test's own may connect to KWin's Xwayland.
    QCoreApplication app(argc, argv);
    const qint64 kwin = session_kwin();
    if (kwin == 0) {
        std::fprintf(stderr, "test_kwin_xwayland_on_demand: no KWin above this process\n");
        return 1;
    }
    if (has_xwayland(kwin)) {
        std::puts("skipped: this KWin starts Xwayland with the session");
        return 77;
    }
    test_kwin_xwayland_on_demand test(kwin);
    return QTest::qExec(&test, argc, argv);
}

#include "test_kwin_xwayland_on_demand.moc"
