// The Wayfire reader against a stand-in for Wayfire's IPC socket (wayfire_stand_in.hpp);
// test_wayfire_session checks it in a real Wayfire.
#include <atomic>

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <unistd.h>

#include "sampling/sampling_run.hpp"
#include "session/reader_for_session.hpp"
#include "support/command_runner.hpp"
#include "support/forwarding_ops.hpp"
#include "support/private_display.hpp"
#include "support/wait_for.hpp"
#include "support/wayfire_stand_in.hpp"
#include "wayland/wayfire/wayfire_pointer_reader.hpp"
#include "window/main_window.hpp"

using sampling::position;
using test_support::wayfire_stand_in;
using behaviour = wayfire_stand_in::behaviour;

Q_DECLARE_METATYPE(sampling::position)
Q_DECLARE_METATYPE(wayfire_stand_in::behaviour)
Q_DECLARE_METATYPE(session::backend)

namespace {

const std::string request = R"({"method":"window-rules/get_cursor_position","data":{}})";

// The reading, or its failure's description.
QString reading(sampling::pointer_reader& reader) {
    try {
        const position place = reader.read_position();
        return QStringLiteral("%1 %2").arg(place.x).arg(place.y);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
}

// $WAYFIRE_SOCKET for the test's own process while it lives.
class wayfire_socket_variable {
public:
    explicit wayfire_socket_variable(const std::string& path) {
        if (!path.empty()) {
            qputenv("WAYFIRE_SOCKET", QByteArray::fromStdString(path));
        }
    }
    ~wayfire_socket_variable() { qunsetenv("WAYFIRE_SOCKET"); }
    wayfire_socket_variable(const wayfire_socket_variable&) = delete;
    wayfire_socket_variable& operator=(const wayfire_socket_variable&) = delete;
};

} // namespace

class test_wayfire_pointer_reader : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void readings_are_the_compositors_cursor_position_data();
    void readings_are_the_compositors_cursor_position();
    void one_connection_serves_every_reading();
    void a_compositor_that_fails_to_answer_fails_the_reading_data();
    void a_compositor_that_fails_to_answer_fails_the_reading();
    void a_late_answer_is_never_taken_for_a_later_reading();
    void a_closed_connection_is_replaced_within_the_reading_data();
    void a_closed_connection_is_replaced_within_the_reading();
    void readings_fail_while_wayfire_is_gone_and_go_on_when_it_is_back();
    void a_socket_of_another_user_is_never_asked();
    void the_session_chooses_the_reader_where_wayfire_tells_the_cursor_data();
    void the_session_chooses_the_reader_where_wayfire_tells_the_cursor();
    void a_run_lists_the_compositors_positions();
    void the_command_asks_the_compositor_without_x_data();
    void the_command_asks_the_compositor_without_x();
    void the_hint_names_both_plugins_and_where_they_go();
};

void test_wayfire_pointer_reader::initTestCase() {
    // The session's facts come from the stand-in alone, never from a compositor the test was
    // started in.
    for (const char* name : {"WAYLAND_DISPLAY", "WAYFIRE_SOCKET", "XDG_CURRENT_DESKTOP"}) {
        qunsetenv(name);
    }
}

void test_wayfire_pointer_reader::readings_are_the_compositors_cursor_position_data() {
    QTest::addColumn<behaviour>("how");
    QTest::addColumn<QString>("x");
    QTest::addColumn<QString>("y");
    QTest::addColumn<position>("expected");
    // Wayfire 0.10 writes every coordinate with a decimal point.
    QTest::newRow("whole pixels") << behaviour::answer << QStringLiteral("640.0")
                                  << QStringLiteral("360.0") << position{640, 360};
    QTest::newRow("fractional: the pixel that holds the point")
        << behaviour::answer << QStringLiteral("12.75") << QStringLiteral("0.5")
        << position{12, 0};
    QTest::newRow("fractional left of and above the origin: rounded down, not toward zero")
        << behaviour::answer << QStringLiteral("-0.5") << QStringLiteral("-1919.25")
        << position{-1, -1920};
    QTest::newRow("output left of the origin") << behaviour::answer << QStringLiteral("-1920.0")
                                               << QStringLiteral("5.0") << position{-1920, 5};
    QTest::newRow("numbers in another JSON form")
        << behaviour::answer << QStringLiteral("1.2805e3") << QStringLiteral("720")
        << position{1280, 720};
    QTest::newRow("answer in pieces") << behaviour::answer_in_pieces << QStringLiteral("2559.5")
                                      << QStringLiteral("719.0") << position{2559, 719};
}

void test_wayfire_pointer_reader::readings_are_the_compositors_cursor_position() {
    QFETCH(behaviour, how);
    QFETCH(QString, x);
    QFETCH(QString, y);
    QFETCH(position, expected);
    wayfire_stand_in wayfire(how);
    wayland::wayfire_pointer_reader mausu(wayfire.socket_path());

    wayfire.move_to(x.toStdString(), y.toStdString());

    QCOMPARE(mausu.read_position(), expected);
    QCOMPARE(wayfire.requests(), std::vector<std::string>{request});
}

void test_wayfire_pointer_reader::one_connection_serves_every_reading() {
    wayfire_stand_in wayfire;
    wayland::wayfire_pointer_reader mausu(wayfire.socket_path());

    wayfire.move_to("10.0", "20.0");
    QCOMPARE(mausu.read_position(), (position{10, 20}));
    wayfire.move_to("1500.0", "30.0");
    QCOMPARE(mausu.read_position(), (position{1500, 30}));
    QCOMPARE(mausu.read_position(), (position{1500, 30}));

    QCOMPARE(wayfire.requests(), std::vector<std::string>(3, request));
    QCOMPARE(wayfire.connections(), 1);
}

void test_wayfire_pointer_reader::a_compositor_that_fails_to_answer_fails_the_reading_data() {
    QTest::addColumn<behaviour>("how");
    QTest::addColumn<QString>("gone");
    QTest::addColumn<QString>("description_part");
    const auto s = [](const char* text) {
        return QString::fromUtf8(text);
    };
    QTest::newRow("no socket") << behaviour::answer << s("removed") << s("ソケットがありません");
    QTest::newRow("killed: its socket left, nothing listening")
        << behaviour::answer << s("killed") << s("接続を拒否されました");
    QTest::newRow("closes the connection") << behaviour::close_at_once << s("") << s("閉じました");
    QTest::newRow("closes the connection mid-answer")
        << behaviour::close_mid_answer << s("") << s("閉じました");
    QTest::newRow("hung") << behaviour::stay_silent << s("") << s("応答しません");
    QTest::newRow("answers something else")
        << behaviour::answer_garbage << s("") << s("応答を読み取れません");
    QTest::newRow("answers without the length first")
        << behaviour::answer_unframed << s("") << s("応答が長すぎます");
    QTest::newRow("no such method: no ipc-rules, or before 0.10")
        << behaviour::answer_error << s("")
        << s("エラーを返しました（No such method found!）。ipc-rules プラグインが読み込まれて"
             "いないか、Wayfire 0.10 より前の版です");
    QTest::newRow("answers without a position")
        << behaviour::answer_without_position << s("") << s("カーソル位置がありません");
}

void test_wayfire_pointer_reader::a_compositor_that_fails_to_answer_fails_the_reading() {
    QFETCH(behaviour, how);
    QFETCH(QString, gone);
    QFETCH(QString, description_part);
    auto wayfire = std::make_unique<wayfire_stand_in>(how);
    const std::string path = wayfire->socket_path();
    if (gone == QStringLiteral("killed")) {
        wayfire->stop();
    } else if (gone == QStringLiteral("removed")) {
        wayfire.reset();
    }
    wayland::wayfire_pointer_reader mausu(path);

    for (int k = 0; k < 2; ++k) {
        const QString description = reading(mausu);
        QVERIFY2(description.startsWith(QStringLiteral("Wayfire ")), qPrintable(description));
        QVERIFY2(description.contains(description_part), qPrintable(description));
    }
}

void test_wayfire_pointer_reader::a_late_answer_is_never_taken_for_a_later_reading() {
    wayfire_stand_in wayfire(behaviour::stay_silent);
    wayland::wayfire_pointer_reader mausu(wayfire.socket_path());
    wayfire.move_to("100.0", "100.0");
    QVERIFY(reading(mausu).contains(QString::fromUtf8("応答しません")));

    // The hung Wayfire comes round and answers the old request on the old connection.
    wayfire.move_to("200.0", "200.0");
    wayfire.set_behaviour(behaviour::answer);
    wayfire.release_held_answers();

    QCOMPARE(mausu.read_position(), (position{200, 200}));
}

void test_wayfire_pointer_reader::a_closed_connection_is_replaced_within_the_reading_data() {
    QTest::addColumn<bool>("is_restart");
    QTest::newRow("Wayfire restarted between two readings") << true;
    QTest::newRow("Wayfire closed the connection") << false;
}

void test_wayfire_pointer_reader::a_closed_connection_is_replaced_within_the_reading() {
    QFETCH(bool, is_restart);
    wayfire_stand_in wayfire;
    wayland::wayfire_pointer_reader mausu(wayfire.socket_path());
    wayfire.move_to("1.0", "2.0");
    QCOMPARE(mausu.read_position(), (position{1, 2}));

    if (is_restart) {
        wayfire.stop();
        wayfire.start();
    } else {
        wayfire.close_connections();
    }
    wayfire.move_to("3.0", "4.0");

    QCOMPARE(reading(mausu), QStringLiteral("3 4"));
    QCOMPARE(wayfire.connections(), 2);
}

void test_wayfire_pointer_reader::readings_fail_while_wayfire_is_gone_and_go_on_when_it_is_back() {
    wayfire_stand_in wayfire;
    wayland::wayfire_pointer_reader mausu(wayfire.socket_path());
    wayfire.move_to("5.0", "6.0");
    QCOMPARE(mausu.read_position(), (position{5, 6}));

    wayfire.stop();
    for (int k = 0; k < 2; ++k) {
        QVERIFY2(reading(mausu).contains(QString::fromUtf8("接続を拒否されました")),
                 qPrintable(reading(mausu)));
    }

    wayfire.start();
    wayfire.move_to("7.0", "8.0");
    QCOMPARE(reading(mausu), QStringLiteral("7 8"));
    QCOMPARE(reading(mausu), QStringLiteral("7 8"));
    QCOMPARE(wayfire.connections(), 2);
}

void test_wayfire_pointer_reader::a_socket_of_another_user_is_never_asked() {
    if (getuid() != 0) {
        QSKIP("only root can listen as another user");
    }
    const uid_t nobody = 65534;
    wayfire_stand_in wayfire(behaviour::answer, nobody);
    wayland::wayfire_pointer_reader mausu(wayfire.socket_path());

    const QString description = reading(mausu);

    QCOMPARE(description, QString::fromUtf8("Wayfire の IPC ソケット（") +
                              QString::fromStdString(wayfire.socket_path()) +
                              QString::fromUtf8("）は別のユーザー（uid 65534）のプログラムのもの"
                                                "なので、使いません"));
    QCOMPARE(wayfire.requests(), std::vector<std::string>{});
    QVERIFY(!wayland::wayfire_answers(wayfire.socket_path()));
}

void test_wayfire_pointer_reader::
    the_session_chooses_the_reader_where_wayfire_tells_the_cursor_data() {
    QTest::addColumn<behaviour>("how");
    QTest::addColumn<bool>("is_named");
    QTest::addColumn<session::backend>("expected");
    QTest::newRow("Wayfire 0.10 with ipc and ipc-rules")
        << behaviour::answer << true << session::backend::wayfire;
    QTest::newRow("Wayfire 0.9, or ipc without ipc-rules")
        << behaviour::answer_error << true << session::backend::unsupported;
    QTest::newRow("a socket that answers something else")
        << behaviour::answer_garbage << true << session::backend::unsupported;
    QTest::newRow("no $WAYFIRE_SOCKET")
        << behaviour::answer << false << session::backend::unsupported;
}

void test_wayfire_pointer_reader::the_session_chooses_the_reader_where_wayfire_tells_the_cursor() {
    QFETCH(behaviour, how);
    QFETCH(bool, is_named);
    QFETCH(session::backend, expected);
    wayfire_stand_in wayfire(how);
    const wayfire_socket_variable variable(is_named ? wayfire.socket_path() : std::string());

    const session::session_facts facts = session::gather_facts(x11::server_kind::xwayland);

    QCOMPARE(session::choose_backend(facts), expected);
    if (expected == session::backend::wayfire) {
        wayfire.move_to("321.5", "-4.0");
        QCOMPARE(reading(*session::reader_for_session(facts, nullptr)), QStringLiteral("321 -4"));
    }
}

void test_wayfire_pointer_reader::a_run_lists_the_compositors_positions() {
    // The whole way from the session's facts to the lines in the real window.
    wayfire_stand_in wayfire;
    session::session_facts facts;
    facts.server = x11::server_kind::xwayland;
    facts.wayfire_socket = wayfire.socket_path();
    facts.has_wayfire_cursor = true;
    const auto mausu = session::reader_for_session(facts, nullptr);
    std::atomic<bool> is_running{false};
    main_window root;
    std::atomic<bool> is_first_sleep{true};
    test_support::forwarding_ops ops(root);
    sampling::sampling_run run(ops, *mausu, is_running,
                               {[&](std::chrono::nanoseconds, const std::stop_token&) {
                                    if (is_first_sleep.exchange(false)) {
                                        wayfire.move_to("50.0", "650.5");
                                    } else {
                                        wayfire.move_to("-1250.25", "10.0");
                                    }
                                },
                                sampling::sampling_run::real_hooks().launch});
    ops.watch(run);
    root.connect_actions(run);
    root.show();
    root.entry_count->setText(QStringLiteral("2"));
    root.entry_time->setText(QStringLiteral("0"));

    QTest::mouseClick(root.btn_start, Qt::LeftButton);
    QVERIFY(test_support::wait_for([&] { return !run.is_worker_alive(); }));

    QCOMPARE(root.text_output->toPlainText(),
             QString::fromUtf8("1回目: (50, 650)\n2回目: (-1251, 10)\n"
                               "プログラムは正常に終了しました\n"));
}

void test_wayfire_pointer_reader::the_command_asks_the_compositor_without_x_data() {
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

void test_wayfire_pointer_reader::the_command_asks_the_compositor_without_x() {
    QFETCH(behaviour, how);
    QFETCH(int, expected_status);
    QFETCH(QString, expected_output);
    QFETCH(QString, expected_errors);
    wayfire_stand_in wayfire(how);
    wayfire.move_to("1250.0", "10.0");
    // A terminal of a Wayfire session, before Xwayland has started. Nothing listens at
    // WAYLAND_DISPLAY in the stand-in's runtime folder, so the compositor offers nothing else.
    QProcessEnvironment environment = test_support::environment_without_x();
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

void test_wayfire_pointer_reader::the_hint_names_both_plugins_and_where_they_go() {
    const QString hint = QString::fromStdString(wayland::wayfire_plugins_hint());
    for (const char* part :
         {"~/.config/wayfire.ini", "[core]", "plugins", " ipc ", " ipc-rules "}) {
        QVERIFY2(hint.contains(QString::fromUtf8(part)), part);
    }
}

MOUSE_COORDS_X11_TEST_MAIN(test_wayfire_pointer_reader, QApplication)
#include "test_wayfire_pointer_reader.moc"
