// Runs inside a compositor that lets no ordinary program read the pointer (weston), started by
// run_in_weston.sh; MOUSE_COORDS_EXPECTED_DESKTOP holds the
// description the session must name.
#include <cstdio>
#include <optional>

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include "session/reader_for_session.hpp"
#include "session/session_start.hpp"
#include "support/command_runner.hpp"
#include "support/window_run.hpp"
#include "support/x_input_devices.hpp"
#include "wayland/client/compositor_answer.hpp"
#include "x11/xcb_pointer_reader.hpp"
#include "x11/xwayland_probe.hpp"

class test_unsupported_session : public QObject {
    Q_OBJECT

private slots:
    void the_session_is_told_apart();
    void every_run_ends_with_the_failure_line_and_no_reading_data();
    void every_run_ends_with_the_failure_line_and_no_reading();
    void the_command_fails_the_same_way_data();
    void the_command_fails_the_same_way();
};

namespace {

QString failure_line() {
    return QString::fromUtf8("エラーが発生しました: ") +
           qEnvironmentVariable("MOUSE_COORDS_EXPECTED_DESKTOP") +
           QString::fromUtf8("は、プログラムがマウスポインターの位置を読み取ることを"
                             "許可していません\n");
}

} // namespace

void test_unsupported_session::the_session_is_told_apart() {
    // weston's headless seat has no pointer, so Xwayland lists none: 23.1 and later, whose
    // outputs carry the compositor's names, are known by their extension alone.
    QCOMPARE(test_support::xwayland_lists_a_pointer(), std::optional<bool>(false));
    QCOMPARE(x11::xcb_pointer_reader().probe_server(), x11::server_kind::xwayland);
    session::session_start start;
    const auto mausu = start.open_reader();
    // The compositor's own Xwayland, known without asking it.
    QCOMPARE(start.facts().display, session::display_owner::compositor);
    QCOMPARE(session::choose_backend(start.facts()), session::backend::unsupported);
}

void test_unsupported_session::every_run_ends_with_the_failure_line_and_no_reading_data() {
    QTest::addColumn<QString>("count");
    QTest::newRow("one sample") << QStringLiteral("1");
    QTest::newRow("many samples") << QStringLiteral("5");
}

void test_unsupported_session::every_run_ends_with_the_failure_line_and_no_reading() {
    QFETCH(QString, count);
    session::session_start start;
    test_support::window_run window(start.open_reader());
    QVERIFY(window.is_exposed());

    // Twice: a failed run leaves the window ready for the next, which fails the same way.
    for (int k = 0; k < 2; ++k) {
        QCOMPARE(window.run_to_end(count, QStringLiteral("0")), failure_line());
        QVERIFY(window.root().btn_start->isEnabled());
        QVERIFY(!window.root().btn_stop->isEnabled());
    }
}

void test_unsupported_session::the_command_fails_the_same_way_data() {
    QTest::addColumn<bool>("has_display");
    QTest::newRow("on Xwayland") << true;
    QTest::newRow("no DISPLAY") << false;
}

void test_unsupported_session::the_command_fails_the_same_way() {
    QFETCH(bool, has_display);

    const test_support::finished_command command = test_support::run_command(
        {QStringLiteral("--count=3")}, has_display ? QProcessEnvironment::systemEnvironment()
                                                   : test_support::environment_without_x());

    QCOMPARE(command.status, 1);
    QCOMPARE(command.output, QString());
    QCOMPARE(command.errors, failure_line());
}

int main(int argc, char* argv[]) {
    // The compositor's own Xwayland, which the runner names in DISPLAY.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    const std::optional<wayland::compositor_answer> answer = wayland::ask_compositor();
    const wayland::offered_ways ways = wayland::ways_offered(
        answer ? answer->interfaces : std::vector<std::string>(), wayland::compositor_hints{});
    if (ways.cursor_sessions || ways.overlay) {
        // sway and the other wlroots compositors: test_compositor_session reads the pointer
        // there.
        std::puts("skipped: this compositor tells a client where the pointer is");
        return 77;
    }
    test_unsupported_session test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_unsupported_session.moc"
