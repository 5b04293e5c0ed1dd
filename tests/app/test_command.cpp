#include <algorithm>
#include <csignal>
#include <cstddef>
#include <optional>
#include <string>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include "support/command_runner.hpp"
#include "support/hyprland_stand_in.hpp"
#include "support/private_display.hpp"
#include "support/utf8.hpp"
#include "support/wait_for.hpp"
#include "support/x_test_client.hpp"

namespace {

const QString program = QStringLiteral(MOUSE_COORDS_BINARY);
using test_support::run_command;

using test_support::utf8;

// The environment of an X11 session: the test's display, and no Wayland.
QProcessEnvironment x11_environment() {
    // DISPLAY stays as this process has it, so the command reads the pointer of the display on
    // which x_ moves it.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("XDG_SESSION_TYPE"));
    return environment;
}

// The environment of a terminal in a Hyprland session, before Xwayland has started, where the
// stand-in takes the part of Hyprland.
QProcessEnvironment hyprland_environment(const test_support::hyprland_stand_in& hyprland) {
    QProcessEnvironment environment = test_support::environment_without_x();
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-1"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"),
                       QString::fromStdString(hyprland.runtime_dir()));
    environment.insert(QStringLiteral("HYPRLAND_INSTANCE_SIGNATURE"),
                       QString::fromStdString(test_support::hyprland_stand_in::signature()));
    return environment;
}

// An X server that takes connections and never answers, as a stopped one does, or ssh's end of
// a forwarded display whose far end is gone: at a display number of its own, on the abstract
// socket that libxcb tries first.
class silent_x_server {
public:
    silent_x_server() {
        for (int number = 64; number < 1024 && fd_ < 0; ++number) {
            const std::string name = "/tmp/.X11-unix/X" + std::to_string(number);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            name.copy(address.sun_path + 1, sizeof address.sun_path - 2);
            const auto length =
                static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (!QFileInfo::exists(QString::fromStdString(name)) &&
                ::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
                ::listen(fd, 4) == 0) {
                fd_ = fd;
                display_ = QStringLiteral(":%1").arg(number);
            } else {
                ::close(fd);
            }
        }
    }
    ~silent_x_server() { ::close(fd_); }
    silent_x_server(const silent_x_server&) = delete;
    silent_x_server& operator=(const silent_x_server&) = delete;

    [[nodiscard]] const QString& display() const { return display_; }
    // Whether a client has connected: its connection waits in the backlog, never answered.
    [[nodiscard]] bool is_connected_to() const {
        pollfd ready{fd_, POLLIN, 0};
        return ::poll(&ready, 1, 0) == 1;
    }

private:
    int fd_ = -1;
    QString display_;
};

// Where a run is when the signals come.
enum class moment { in_a_wait, in_a_reading, in_start_up };

} // namespace

Q_DECLARE_METATYPE(moment)

// mouse-coords as a command of the terminal, as a process of its own on the test's display.
class test_command : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void readings_are_where_the_pointer_is_data();
    void readings_are_where_the_pointer_is();
    void answers_without_a_reading_data();
    void answers_without_a_reading();
    void a_signal_stops_the_run_data();
    void a_signal_stops_the_run();
    void seconds_count_from_the_start_of_the_run_data();
    void seconds_count_from_the_start_of_the_run();
    void a_closed_pipe_ends_the_run_quietly();
    void without_any_display_it_reports_and_fails();
    void without_threads_it_reports_and_fails();
    void a_command_loads_no_library_of_the_window();

private:
    // Kept for the whole run, since the window it maps has to be there whenever a test moves the
    // pointer.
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
    // Neither count nor interval is given, and exactly one bare line is expected, which a shell's
    // read can split into two variables.
    QTest::newRow("one reading, plain, for read x y")
        << QStringList{utf8("-f"), utf8("plain")} << 17 << 923 << utf8("17 923\n");
    // The full-width digit has to count as 2: two numbered readings, then the closing line.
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

    // Compared first, so that a failing command shows its own message rather than just a status.
    QCOMPARE(command.errors, QString());
    QCOMPARE(command.status, 0);
    // The time of a reading is whatever it was: * stands for it.
    const qsizetype star = expected_output.indexOf(QLatin1Char('*'));
    if (star < 0) {
        QCOMPARE(command.output, expected_output);
    } else {
        // For the CSV row the output must begin with the header and "1," and end with ",0,1023"
        // and a newline. What stands between them is checked by the test of the seconds.
        QVERIFY2(command.output.startsWith(expected_output.left(star)) &&
                     command.output.endsWith(expected_output.mid(star + 1)),
                 qPrintable(command.output));
    }
}

void test_command::answers_without_a_reading_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("expected_status");
    QTest::addColumn<QString>("expected_first_line");
    QTest::addColumn<QString>("expected_errors");
    QTest::newRow("-h: the usage, in Japanese")
        << QStringList{utf8("-h")} << 0 << utf8("使い方: mouse-coords [オプション]") << QString();
    QTest::newRow("--version") << QStringList{utf8("--version")} << 0
                               << utf8("mouse-coords " MOUSE_COORDS_VERSION) << QString();
    QTest::newRow("an unknown option: what is wrong, and where the usage is")
        << QStringList{utf8("-c"), utf8("3"), utf8("--counts=3")} << 2 << QString()
        << utf8("mouse-coords: オプション「--counts」はありません\n"
                "使い方は「mouse-coords --help」で表示されます\n");
}

void test_command::answers_without_a_reading() {
    QFETCH(QStringList, arguments);
    QFETCH(int, expected_status);
    QFETCH(QString, expected_first_line);
    QFETCH(QString, expected_errors);

    const test_support::finished_command command = run_command(arguments, x11_environment());

    QCOMPARE(command.status, expected_status);
    QCOMPARE(command.output.section(QLatin1Char('\n'), 0, 0), expected_first_line);
    QCOMPARE(command.errors, expected_errors);
}

void test_command::a_signal_stops_the_run_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<moment>("when");
    QTest::addColumn<QList<int>>("signal_numbers");
    QTest::addColumn<QString>("expected_output");
    QTest::addColumn<QString>("expected_errors");
    QTest::addColumn<int>("expected_status");
    const moment wait = moment::in_a_wait;
    QTest::newRow("Ctrl-C: no reading, the stop line")
        << utf8("text") << wait << QList<int>{SIGINT} << utf8("強制停止されました\n") << QString()
        << 128 + SIGINT;
    QTest::newRow("SIGTERM likewise")
        << utf8("text") << wait << QList<int>{SIGTERM} << utf8("強制停止されました\n") << QString()
        << 128 + SIGTERM;
    QTest::newRow("plain: the stop line on the error stream")
        << utf8("plain") << wait << QList<int>{SIGINT} << QString() << utf8("強制停止されました\n")
        << 128 + SIGINT;
    // The first waits for the reading under way; the second ends the command without it.
    QTest::newRow("a second Ctrl-C in a reading that hangs: the end at once")
        << utf8("text") << moment::in_a_reading << QList<int>{SIGINT, SIGINT} << QString()
        << QString() << 128 + SIGINT;
    // No run has begun, and nothing is borrowed yet.
    QTest::newRow("Ctrl-C while the X server doesn't answer: the end at once")
        << utf8("text") << moment::in_start_up << QList<int>{SIGINT} << QString() << QString()
        << 128 + SIGINT;
}

void test_command::a_signal_stops_the_run() {
    QFETCH(QString, format);
    QFETCH(moment, when);
    QFETCH(QList<int>, signal_numbers);
    QFETCH(QString, expected_output);
    QFETCH(QString, expected_errors);
    QFETCH(int, expected_status);
    x_->warp_pointer(300, 200);
    // An hour-long wait: only a stop that cuts it short ends the command within the test.
    QStringList arguments{utf8("-c"), utf8("3"), utf8("-i"), utf8("3600"), utf8("-f"), format};
    QProcessEnvironment environment = x11_environment();
    // A compositor that takes the request and never answers: the reader gives up on it after
    // 2 s, which only a command deaf to the second signal waits for.
    std::optional<test_support::hyprland_stand_in> hyprland;
    const silent_x_server silent_x;
    if (when == moment::in_a_reading) {
        hyprland.emplace(test_support::hyprland_stand_in::behaviour::stay_silent);
        arguments = QStringList{utf8("-f"), format};
        environment = hyprland_environment(*hyprland);
    } else if (when == moment::in_start_up) {
        environment.insert(QStringLiteral("DISPLAY"), silent_x.display());
    }
    test_support::running_command command(arguments, environment);
    switch (when) {
    case moment::in_a_wait:
        QVERIFY(command.wait_until_asleep());
        break;
    case moment::in_a_reading:
        QVERIFY2(test_support::wait_for([&] { return !hyprland->requests().empty(); }),
                 "no request reached the compositor");
        break;
    case moment::in_start_up:
        QVERIFY2(test_support::wait_for([&] { return silent_x.is_connected_to(); }),
                 "the command didn't connect to the X server");
        break;
    }

    for (const int signal_number : signal_numbers) {
        QVERIFY(command.send(signal_number));
        QVERIFY2(command.wait_until_taken(signal_number), "the signal is still pending");
    }

    const test_support::finished_command ended = command.finish();
    QCOMPARE(ended.output, expected_output);
    QCOMPARE(ended.errors, expected_errors);
    QCOMPARE(ended.status, expected_status);
}

void test_command::seconds_count_from_the_start_of_the_run_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("pattern");
    // The patterns span the whole output, and their single capture is the seconds. In the raw
    // strings \n is left for the regular expression to interpret. The coordinates are those the
    // test warps the pointer to.
    QTest::newRow("CSV") << utf8("csv") << utf8(R"(^sample,seconds,x,y\n1,([0-9.]+),300,200\n$)");
    QTest::newRow("JSON Lines")
        << utf8("jsonl") << utf8(R"(^\{"sample":1,"seconds":([0-9.]+),"x":300,"y":200\}\n$)");
}

void test_command::seconds_count_from_the_start_of_the_run() {
    QFETCH(QString, format);
    QFETCH(QString, pattern);
    x_->warp_pointer(300, 200);

    const test_support::finished_command command = run_command(
        {utf8("-c"), utf8("1"), utf8("-i"), utf8("0.2"), utf8("-f"), format}, x11_environment());

    QCOMPARE(command.status, 0);
    const QRegularExpressionMatch match = QRegularExpression(pattern).match(command.output);
    QVERIFY2(match.hasMatch(), qPrintable(command.output));
    // The first reading comes one interval into the run: not hours since the machine booted.
    const double seconds = match.captured(1).toDouble();
    // The lower bound is the interval asked for, so a smaller value means a reading that came
    // early. The upper one leaves room for a slow machine. A capture that is no number, such as
    // "1.2.3", converts to 0 and fails as well.
    QVERIFY2(seconds >= 0.2 && seconds < 5.0, qPrintable(match.captured(1)));
}

void test_command::a_closed_pipe_ends_the_run_quietly() {
    x_->warp_pointer(300, 200);
    // bash takes the argument after the script as $0, so the quoted "$0" runs the program whatever
    // characters its path has. PIPESTATUS[0] is the program's own status, where $? would give that
    // of head.
    QProcess shell;
    shell.setProcessEnvironment(x11_environment());
    // As a script would: head takes one line and goes, and the run must not go on for a
    // million readings nobody reads.
    shell.start(utf8("bash"),
                {utf8("-c"), utf8(R"("$0" -c 1000000 -i 0 | head -n 1; echo "${PIPESTATUS[0]}")"),
                 program});
    QVERIFY(shell.waitForFinished(10000));
    // The first line is the one head let through, the second is what echo printed. value() gives
    // an empty string for a missing line, so short output fails the comparison instead of reading
    // past the list.
    const QStringList lines = QString::fromUtf8(shell.readAllStandardOutput()).split(u'\n');
    QCOMPARE(lines.value(0), utf8("1回目: (300, 200)"));
    QCOMPARE(lines.value(1), QString::number(128 + SIGPIPE)); // killed by SIGPIPE, as a filter
    // No complaint about the broken pipe may reach the user's terminal.
    QCOMPARE(QString::fromUtf8(shell.readAllStandardError()), QString());
}

void test_command::without_any_display_it_reports_and_fails() {
    QProcessEnvironment environment = x11_environment();
    // With the Wayland variable already gone, this leaves the command no display of either kind.
    environment.remove(QStringLiteral("DISPLAY"));

    const test_support::finished_command command =
        run_command({utf8("-f"), utf8("plain")}, environment);

    QCOMPARE(command.status, 1);
    // The error goes to the error stream alone, so a script reading the output gets nothing it
    // could take for a reading.
    QCOMPARE(command.output, QString());
    QCOMPARE(command.errors,
             utf8("エラーが発生しました: ディスプレイが指定されていません（DISPLAY "
                  "が未設定です）\n"));
}

void test_command::without_threads_it_reports_and_fails() {
    x_->warp_pointer(300, 200);
    QProcess shell;
    shell.setProcessEnvironment(x11_environment());
    // A user who may start no more processes gets no thread either: the command starts with
    // its limit at 0 (root's processes know no such limit, so as root it runs as nobody).
    const QString limited = utf8(R"(prlimit --nproc=0 -- "$0" -f plain; echo "$?")");
    shell.start(utf8("bash"),
                {utf8("-c"),
                 getuid() == 0
                     ? utf8("setpriv --reuid=65534 --regid=65534 --clear-groups ") + limited
                     : limited,
                 program});
    QVERIFY(shell.waitForFinished(10000));
    // The run's thread can't be made, and the command says so, rather than end by a signal.
    QCOMPARE(QString::fromUtf8(shell.readAllStandardOutput()), utf8("1\n"));
    const QString errors = QString::fromUtf8(shell.readAllStandardError());
    QVERIFY2(errors.startsWith(utf8("エラーが発生しました: ")) && errors.count(u'\n') == 1,
             qPrintable(errors));
}

void test_command::a_command_loads_no_library_of_the_window() {
    test_support::running_command command({utf8("-c"), utf8("2"), utf8("-i"), utf8("60")},
                                          x11_environment());
    QVERIFY(command.wait_until_asleep());
    const QStringList libraries = command.mapped_libraries();
    QVERIFY(std::any_of(libraries.begin(), libraries.end(), [](const QString& library) {
        return library.startsWith(QStringLiteral("libxcb.so"));
    }));
    QCOMPARE(test_support::libraries_of_a_window(libraries), QStringList());
    // On X11 nothing of Qt at all, nor of the desktops' readers, nor of Wayland; nor ICU, where
    // every argument is ASCII.
    static const QRegularExpression other_readers(
        QStringLiteral("^(libQt6|libpipewire|libdbus|libwayland|wayland-reader|desktop-readers|"
                       "mutter-reader|libicu)"));
    for (const QString& library : libraries) {
        QVERIFY2(!other_readers.match(library).hasMatch(), qPrintable(library));
    }
    QVERIFY(command.send(SIGINT));
    QCOMPARE(command.finish().status, 128 + SIGINT);
}

MOUSE_COORDS_X11_TEST_MAIN(test_command, QCoreApplication)
#include "test_command.moc"
