// Where the session gets the Wayfire reader, and what the window and the command then show,
// against a stand-in for Wayfire's IPC socket (wayfire_stand_in.hpp).
#include <atomic>

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "sampling/sampling_run.hpp"
#include "session/reader_for_session.hpp"
#include "support/command_runner.hpp"
#include "support/forwarding_ops.hpp"
#include "support/private_display.hpp"
#include "support/reading_text.hpp"
#include "support/wait_for.hpp"
#include "support/wayfire_stand_in.hpp"
#include "support/window_run.hpp"
#include "wayland/wayfire/wayfire_pointer_reader.hpp"
#include "window/main_window.hpp"

using sampling::position;
using test_support::wayfire_stand_in;
using behaviour = wayfire_stand_in::behaviour;

Q_DECLARE_METATYPE(wayfire_stand_in::behaviour)
Q_DECLARE_METATYPE(session::backend)

using test_support::plain;
using test_support::reading;

namespace {

// $WAYFIRE_SOCKET, and the runtime folder the stand-in's socket lies in, for the test's own
// process while it lives, as a program that Wayfire started has them.
class wayfire_socket_variable {
public:
    // The object must stay alive while the facts are gathered and the pointer is read, as it
    // changes the environment of the whole process. The old runtime folder is saved in the
    // initialiser, before the body overwrites it.
    wayfire_socket_variable(const std::string& path, const std::string& runtime_dir)
        : runtime_dir_(qgetenv("XDG_RUNTIME_DIR")) {
        // An empty path leaves the variable unset, which is how a row asks for a session without
        // $WAYFIRE_SOCKET; the runtime folder is replaced all the same.
        if (!path.empty()) {
            qputenv("WAYFIRE_SOCKET", QByteArray::fromStdString(path));
        }
        qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtime_dir));
    }
    ~wayfire_socket_variable() {
        // Removed, not restored: initTestCase has already cleared it, so unset is the state it
        // had.
        qunsetenv("WAYFIRE_SOCKET");
        qputenv("XDG_RUNTIME_DIR", runtime_dir_);
    }
    wayfire_socket_variable(const wayfire_socket_variable&) = delete;
    wayfire_socket_variable& operator=(const wayfire_socket_variable&) = delete;

private:
    QByteArray runtime_dir_;
};

} // namespace

class test_wayfire_choice : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void the_session_chooses_the_reader_where_wayfire_tells_the_cursor_data();
    void the_session_chooses_the_reader_where_wayfire_tells_the_cursor();
    void a_run_lists_the_compositors_positions();
    void the_command_asks_the_compositor_without_x_data();
    void the_command_asks_the_compositor_without_x();
    void a_socket_not_the_users_own_ends_the_command_with_the_failure_line();
    void the_hint_names_both_plugins_and_where_they_go();
};

void test_wayfire_choice::initTestCase() {
    // The session's facts come from the stand-in alone, never from a compositor the test was
    // started in.
    for (const char* name : {"WAYLAND_DISPLAY", "WAYFIRE_SOCKET", "XDG_CURRENT_DESKTOP"}) {
        // Done once before the tests, so that the row without $WAYFIRE_SOCKET finds it truly
        // absent.
        qunsetenv(name);
    }
}

void test_wayfire_choice::the_session_chooses_the_reader_where_wayfire_tells_the_cursor_data() {
    QTest::addColumn<behaviour>("how");
    QTest::addColumn<bool>("is_named");
    QTest::addColumn<session::backend>("expected");
    QTest::newRow("Wayfire 0.10 with ipc and ipc-rules")
        << behaviour::answer << true << session::backend::wayfire;
    // The socket answers, but with an error: being reachable isn't enough, the choice depends on a
    // proper reply about the cursor.
    QTest::newRow("Wayfire 0.9, or ipc without ipc-rules")
        << behaviour::answer_error << true << session::backend::unsupported;
    QTest::newRow("a socket that answers something else")
        << behaviour::answer_garbage << true << session::backend::unsupported;
    QTest::newRow("no $WAYFIRE_SOCKET")
        << behaviour::answer << false << session::backend::unsupported;
}

void test_wayfire_choice::the_session_chooses_the_reader_where_wayfire_tells_the_cursor() {
    QFETCH(behaviour, how);
    QFETCH(bool, is_named);
    QFETCH(session::backend, expected);
    wayfire_stand_in wayfire(how);
    const wayfire_socket_variable variable(is_named ? wayfire.socket_path() : std::string(),
                                           wayfire.runtime_dir());

    // As on Wayfire's own Xwayland.
    session::session_facts facts = session::gather_facts();
    facts.server = x11::server_kind::xwayland;
    session::ask_desktop(facts);

    QCOMPARE(session::choose_backend(facts), expected);
    if (expected == session::backend::wayfire) {
        wayfire.move_to("321.5", "-4.0");
        QCOMPARE(reading(*session::reader_for_session(facts, nullptr)), QStringLiteral("321 -4"));
    }
}

void test_wayfire_choice::a_run_lists_the_compositors_positions() {
    // The whole way from the session's facts to the lines in the real window.
    wayfire_stand_in wayfire;
    // Filled by hand, without gather_facts, so has_wayfire_cursor must be set here for Wayfire to
    // be chosen. The socket has to lie inside runtime_dir, since one outside it is refused.
    session::session_facts facts;
    facts.server = x11::server_kind::xwayland;
    facts.wayfire_socket = wayfire.socket_path();
    facts.runtime_dir = wayfire.runtime_dir();
    facts.has_wayfire_cursor = true;
    auto mausu = session::reader_for_session(facts, nullptr);
    std::atomic<bool> is_first_sleep{true};
    test_support::window_run window(std::move(mausu),
                                    {[&](std::chrono::nanoseconds, const std::stop_token&) {
                                         if (is_first_sleep.exchange(false)) {
                                             wayfire.move_to("50.0", "650.5");
                                         } else {
                                             wayfire.move_to("-1250.25", "10.0");
                                         }
                                     },
                                     sampling::sampling_run::real_hooks().launch});
    const QString output = window.run_to_end(QStringLiteral("2"), QStringLiteral("0"));

    // -1250.25 becomes -1251, not -1250: rounding goes down for negative coordinates too, not
    // towards zero.
    QCOMPARE(output, QString::fromUtf8("1回目: (50, 650)\n2回目: (-1251, 10)\n"
                                       "プログラムは正常に終了しました\n"));
}

void test_wayfire_choice::the_command_asks_the_compositor_without_x_data() {
    QTest::addColumn<behaviour>("how");
    QTest::addColumn<int>("expected_status");
    QTest::addColumn<QString>("expected_output");
    QTest::addColumn<QString>("expected_errors");
    QTest::newRow("answers") << behaviour::answer << 0 << QStringLiteral("1250 10\n") << QString();
    QTest::newRow("without ipc-rules: not chosen")
        << behaviour::answer_error << 1 << QString()
        << QString::fromUtf8("エラーが発生しました: この Wayland デスクトップは、プログラムが"
                             "マウスポインターの位置を読み取ることを許可していません\n");
}

void test_wayfire_choice::the_command_asks_the_compositor_without_x() {
    QFETCH(behaviour, how);
    QFETCH(int, expected_status);
    QFETCH(QString, expected_output);
    QFETCH(QString, expected_errors);
    wayfire_stand_in wayfire(how);
    wayfire.move_to("1250.0", "10.0");
    // A terminal of a Wayfire session, before Xwayland has started. Nothing listens at
    // WAYLAND_DISPLAY in the stand-in's runtime folder, so the compositor offers nothing else.
    QProcessEnvironment environment = test_support::environment_without_x();
    // The failure line expected in the error row speaks of this Wayland desktop without a name, so
    // the name of the desktop that the test runs in must not reach the command.
    environment.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-1"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"),
                       QString::fromStdString(wayfire.runtime_dir()));
    environment.insert(QStringLiteral("WAYFIRE_SOCKET"),
                       QString::fromStdString(wayfire.socket_path()));

    const test_support::finished_command command =
        test_support::run_command({QStringLiteral("-fplain")}, environment);

    QCOMPARE(command.status, expected_status);
    QCOMPARE(command.output, expected_output);
    QCOMPARE(command.errors, expected_errors);
}

void test_wayfire_choice::a_socket_not_the_users_own_ends_the_command_with_the_failure_line() {
    // A Wayfire that answers, named by $WAYFIRE_SOCKET, outside the runtime folder the program
    // has: the run ends with why, rather than read it or read the pointer some other way.
    wayfire_stand_in wayfire;
    // The same position as in the test above, so a command that did read the pointer would print
    // 1250 10 and fail the comparison of the output.
    wayfire.move_to("1250.0", "10.0");
    const QTemporaryDir runtime_dir;
    QProcessEnvironment environment = test_support::environment_without_x();
    environment.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-1"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_dir.path());
    environment.insert(QStringLiteral("WAYFIRE_SOCKET"),
                       QString::fromStdString(wayfire.socket_path()));

    const test_support::finished_command command =
        test_support::run_command({QStringLiteral("-fplain")}, environment);

    QCOMPARE(command.status, 1);
    QCOMPARE(command.output, QString());
    // The line names the socket as $WAYFIRE_SOCKET gives it, but the folder with its symbolic
    // links resolved, hence canonicalPath() for the second alone.
    QCOMPARE(command.errors,
             QString::fromUtf8("エラーが発生しました: Wayfire の IPC ソケット（%1）は"
                               "ユーザーのランタイムフォルダー（%2）の外にあるので、"
                               "使いません\n")
                 .arg(QString::fromStdString(wayfire.socket_path()),
                      QDir(runtime_dir.path()).canonicalPath()));
    // The refusal must come before the first message: even a request whose answer is dropped would
    // show here.
    QCOMPARE(wayfire.requests(), std::vector<std::string>{});
}

void test_wayfire_choice::the_hint_names_both_plugins_and_where_they_go() {
    const QString hint = QString::fromStdString(wayland::wayfire_plugins_hint());
    for (const char* part :
         {"~/.config/wayfire.ini", "[core]", "plugins", " ipc ", " ipc-rules "}) {
        QVERIFY2(hint.contains(QString::fromUtf8(part)), part);
    }
}

MOUSE_COORDS_X11_TEST_MAIN(test_wayfire_choice, QApplication)
#include "test_wayfire_choice.moc"
