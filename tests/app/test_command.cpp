#include <csignal>

#include <QCoreApplication>
#include <QProcess>
#include <QTest>

#include "support/command_runner.hpp"
#include "support/private_display.hpp"
#include "support/wait_for.hpp"
#include "support/x_test_client.hpp"

namespace {

const QString program = QStringLiteral(MOUSE_COORDS_BINARY);
using test_support::run_command;

QString utf8(const char* text) {
    return QString::fromUtf8(text);
}

// The environment of an X11 session: the test's display, and no Wayland.
QProcessEnvironment x11_environment() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("XDG_SESSION_TYPE"));
    return environment;
}

} // namespace

// mouse-coords as a command of the terminal, as a process of its own on the test's display.
class test_command : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void readings_are_where_the_pointer_is_data();
    void readings_are_where_the_pointer_is();
    void a_signal_stops_the_run_data();
    void a_signal_stops_the_run();
    void a_closed_pipe_ends_the_run_quietly();
    void without_any_display_it_reports_and_fails();

private:
    std::unique_ptr<test_support::x_test_client> x_;
};

void test_command::initTestCase() {
    x_ = std::make_unique<test_support::x_test_client>();
    // Xvfb moves the pointer only while some window is mapped.
    x_->map_window();
}

void test_command::readings_are_where_the_pointer_is_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::addColumn<QString>("expected_output");
    QTest::newRow("one reading, plain, for read x y")
        << QStringList{utf8("-f"), utf8("plain")} << 17 << 923 << utf8("17 923\n");
    QTest::newRow("the window's lines, full-width count")
        << QStringList{utf8("--count=２"), utf8("--interval=0.01")} << 1279 << 0
        << utf8("1回目: (1279, 0)\n2回目: (1279, 0)\nプログラムは正常に終了しました\n");
    QTest::newRow("CSV") << QStringList{utf8("-c"), utf8("1"), utf8("-f"), utf8("csv")} << 0
                         << 1023 << utf8("sample,seconds,x,y\n1,*,0,1023\n");
}

void test_command::readings_are_where_the_pointer_is() {
    QFETCH(QStringList, arguments);
    QFETCH(int, x);
    QFETCH(int, y);
    QFETCH(QString, expected_output);
    x_->warp_pointer(x, y);

    const test_support::finished_command command = run_command(arguments, x11_environment());

    QCOMPARE(command.errors, QString());
    QCOMPARE(command.status, 0);
    // The time of a reading is whatever it was: * stands for it.
    const qsizetype star = expected_output.indexOf(QLatin1Char('*'));
    if (star < 0) {
        QCOMPARE(command.output, expected_output);
    } else {
        QVERIFY2(command.output.startsWith(expected_output.left(star)) &&
                     command.output.endsWith(expected_output.mid(star + 1)),
                 qPrintable(command.output));
    }
}

void test_command::a_signal_stops_the_run_data() {
    QTest::addColumn<QString>("interval");
    QTest::addColumn<QList<int>>("signals_sent");
    QTest::addColumn<QString>("expected_output");
    QTest::addColumn<int>("expected_status");
    QTest::newRow("Ctrl-C: the waiting reading, then the stop line")
        << utf8("0.5") << QList<int>{SIGINT} << utf8("1回目: (300, 200)\n強制停止されました\n")
        << 128 + SIGINT;
    QTest::newRow("SIGTERM likewise")
        << utf8("0.5") << QList<int>{SIGTERM} << utf8("1回目: (300, 200)\n強制停止されました\n")
        << 128 + SIGTERM;
    QTest::newRow("a second Ctrl-C ends an hour-long wait at once")
        << utf8("3600") << QList<int>{SIGINT, SIGINT} << QString() << 128 + SIGINT;
}

void test_command::a_signal_stops_the_run() {
    QFETCH(QString, interval);
    QFETCH(QList<int>, signals_sent);
    QFETCH(QString, expected_output);
    QFETCH(int, expected_status);
    x_->warp_pointer(300, 200);
    test_support::running_command command({utf8("-c"), utf8("3"), utf8("-i"), interval},
                                          x11_environment());
    // Stopped during the first sleep, not before the run has begun.
    QVERIFY(command.wait_until_asleep());

    for (const int signal_number : signals_sent) {
        QVERIFY(command.send(signal_number));
        // Each signal on its own: two at once would be one pending signal.
        QTest::qWait(100);
    }

    const test_support::finished_command ended = command.finish();
    QCOMPARE(ended.output, expected_output);
    QCOMPARE(ended.errors, QString());
    QCOMPARE(ended.status, expected_status);
}

void test_command::a_closed_pipe_ends_the_run_quietly() {
    x_->warp_pointer(300, 200);
    QProcess shell;
    shell.setProcessEnvironment(x11_environment());
    // As a script would: head takes one line and goes, and the run must not go on for a
    // million readings nobody reads.
    shell.start(utf8("bash"),
                {utf8("-c"), utf8(R"("$0" -c 1000000 -i 0 | head -n 1; echo "${PIPESTATUS[0]}")"),
                 program});
    QVERIFY(shell.waitForFinished(10000));
    const QStringList lines = QString::fromUtf8(shell.readAllStandardOutput()).split(u'\n');
    QCOMPARE(lines.value(0), utf8("1回目: (300, 200)"));
    QCOMPARE(lines.value(1), QString::number(128 + SIGPIPE)); // killed by SIGPIPE, as a filter
    QCOMPARE(QString::fromUtf8(shell.readAllStandardError()), QString());
}

void test_command::without_any_display_it_reports_and_fails() {
    QProcessEnvironment environment = x11_environment();
    environment.remove(QStringLiteral("DISPLAY"));

    const test_support::finished_command command =
        run_command({utf8("-f"), utf8("plain")}, environment);

    QCOMPARE(command.status, 1);
    QCOMPARE(command.output, QString());
    QCOMPARE(command.errors,
             utf8("エラーが発生しました: ディスプレイが指定されていません（DISPLAY "
                  "が未設定です）\n"));
}

MOUSE_COORDS_X11_TEST_MAIN(test_command, QCoreApplication)
#include "test_command.moc"
