// The Wayfire reader against a stand-in for Wayfire's IPC socket (wayfire_stand_in.hpp):
// what it reads, the connection it keeps and each way a reading fails. test_wayfire_choice
// checks the session's choice of it against the same stand-in, test_wayfire_session all of it
// in a real Wayfire.
#include <QTest>

#include <unistd.h>

#include "support/reading_text.hpp"
#include "support/wayfire_stand_in.hpp"
#include "wayland/wayfire/wayfire_pointer_reader.hpp"

using sampling::position;
using test_support::wayfire_stand_in;
using behaviour = wayfire_stand_in::behaviour;

Q_DECLARE_METATYPE(sampling::position)
Q_DECLARE_METATYPE(wayfire_stand_in::behaviour)

using test_support::plain;
using test_support::reading;

namespace {

const std::string request = R"({"method":"window-rules/get_cursor_position","data":{}})";

} // namespace

class test_wayfire_pointer_reader : public QObject {
    Q_OBJECT

private slots:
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
};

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

QTEST_GUILESS_MAIN(test_wayfire_pointer_reader)
#include "test_wayfire_pointer_reader.moc"
