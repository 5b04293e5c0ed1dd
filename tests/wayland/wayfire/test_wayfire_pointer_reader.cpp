// The Wayfire reader against a stand-in for Wayfire's IPC socket (wayfire_stand_in.hpp):
// what it reads, the connection it keeps and each way a reading fails. test_wayfire_choice
// checks the session's choice of it against the same stand-in, test_wayfire_session all of it
// in a real Wayfire.
#include <vector>

#include <QTemporaryDir>
#include <QTest>

#include "support/reading_text.hpp"
#include "support/wayfire_stand_in.hpp"
#include "wayland/wayfire/wayfire_pointer_reader.hpp"

using sampling::position;
using test_support::wayfire_stand_in;
using behaviour = wayfire_stand_in::behaviour;
using outputs = std::vector<wayfire_stand_in::output>;

// QTest keeps a column's values as metatypes, so a type of the project's own has to be declared
// here, at global scope and ahead of the first addColumn or QFETCH that names it.
Q_DECLARE_METATYPE(sampling::position)
Q_DECLARE_METATYPE(wayfire_stand_in::behaviour)
Q_DECLARE_METATYPE(outputs)

using test_support::plain;
using test_support::reading;

namespace {

const std::string request = R"({"method":"window-rules/get_cursor_position","data":{}})";
// A new reader sends this after its first position request, to learn which outputs can hold the
// position. Later readings on the outputs it knows go without it.
const std::string outputs_request = R"({"method":"window-rules/list-outputs","data":{}})";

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
    void a_socket_not_the_users_own_is_never_asked();
    void a_position_is_read_only_where_an_output_holds_it_data();
    void a_position_is_read_only_where_an_output_holds_it();
};

void test_wayfire_pointer_reader::readings_are_the_compositors_cursor_position_data() {
    QTest::addColumn<behaviour>("how");
    QTest::addColumn<QString>("x");
    QTest::addColumn<QString>("y");
    QTest::addColumn<position>("expected");
    // Wayfire 0.10 writes every coordinate with a decimal point.
    QTest::newRow("whole pixels") << behaviour::answer << QStringLiteral("640.0")
                                  << QStringLiteral("360.0") << position{640, 360};
    // 12.75 lies in pixel 12, which reaches from 12 up to but not including 13, and 0.5 lies in
    // pixel 0. Rounding to the nearest would give 13 for the first.
    QTest::newRow("fractional: the pixel that holds the point")
        << behaviour::answer << QStringLiteral("12.75") << QStringLiteral("0.5")
        << position{12, 0};
    // A plain cast to int would turn -0.5 into 0 and -1919.25 into -1919, both one pixel off;
    // rounding down gives -1 and -1920.
    QTest::newRow("fractional left of and above the origin: rounded down, not toward zero")
        << behaviour::answer << QStringLiteral("-0.5") << QStringLiteral("-1919.25")
        << position{-1, -1920};
    QTest::newRow("output left of the origin") << behaviour::answer << QStringLiteral("-1920.0")
                                               << QStringLiteral("5.0") << position{-1920, 5};
    // 1.2805e3 is 1280.5, so pixel 1280, and 720 comes without a decimal point: the reader has to
    // take any JSON number, not one spelling of it.
    QTest::newRow("numbers in another JSON form")
        << behaviour::answer << QStringLiteral("1.2805e3") << QStringLiteral("720")
        << position{1280, 720};
    // One read from the socket may bring part of an answer; the reader has to go on until it has
    // the whole.
    QTest::newRow("answer in pieces") << behaviour::answer_in_pieces << QStringLiteral("2559.5")
                                      << QStringLiteral("719.0") << position{2559, 719};
}

void test_wayfire_pointer_reader::readings_are_the_compositors_cursor_position() {
    QFETCH(behaviour, how);
    QFETCH(QString, x);
    QFETCH(QString, y);
    QFETCH(position, expected);
    wayfire_stand_in wayfire(how);
    wayland::wayfire_pointer_reader mausu(wayfire.socket_path(), wayfire.runtime_dir());

    wayfire.move_to(x.toStdString(), y.toStdString());

    QCOMPARE(mausu.read_position(), expected);
    // Exactly two requests, in this order. An answer that comes in pieces must not make the reader
    // ask again.
    QCOMPARE(wayfire.requests(), (std::vector<std::string>{request, outputs_request}));
}

void test_wayfire_pointer_reader::one_connection_serves_every_reading() {
    wayfire_stand_in wayfire;
    wayland::wayfire_pointer_reader mausu(wayfire.socket_path(), wayfire.runtime_dir());

    wayfire.move_to("10.0", "20.0");
    QCOMPARE(mausu.read_position(), (position{10, 20}));
    wayfire.move_to("1500.0", "30.0");
    QCOMPARE(mausu.read_position(), (position{1500, 30}));
    // Nothing has moved since the last reading, yet this one has to send a request too: a position
    // is not kept from one reading to the next.
    QCOMPARE(mausu.read_position(), (position{1500, 30}));

    // Three readings make four requests: the outputs are asked for once, with the first, since
    // (1500, 30) lies on an output the reader already knows.
    QCOMPARE(wayfire.requests(),
             (std::vector<std::string>{request, outputs_request, request, request}));
    QCOMPARE(wayfire.connections(), 1);
}

// A Wayfire that isn't there fails the connection: test_local_socket holds that.
void test_wayfire_pointer_reader::a_compositor_that_fails_to_answer_fails_the_reading_data() {
    QTest::addColumn<behaviour>("how");
    QTest::addColumn<QString>("description_part");
    const auto s = [](const char* text) {
        return QString::fromUtf8(text);
    };
    QTest::newRow("closes the connection") << behaviour::close_at_once << s("閉じました");
    QTest::newRow("closes the connection mid-answer")
        << behaviour::close_mid_answer << s("閉じました");
    QTest::newRow("hung") << behaviour::stay_silent << s("応答しません");
    QTest::newRow("answers something else")
        << behaviour::answer_garbage << s("応答を読み取れません");
    QTest::newRow("answers without the length first")
        << behaviour::answer_unframed << s("応答が長すぎます");
    QTest::newRow("no such method: no ipc-rules, or before 0.10")
        << behaviour::answer_error
        << s("エラーを返しました（No such method found!）。ipc-rules プラグインが読み込まれて"
             "いないか、Wayfire 0.10 より前の版です");
    QTest::newRow("answers without a position")
        << behaviour::answer_without_position << s("カーソル位置がありません");
}

void test_wayfire_pointer_reader::a_compositor_that_fails_to_answer_fails_the_reading() {
    QFETCH(behaviour, how);
    QFETCH(QString, description_part);
    const wayfire_stand_in wayfire(how);
    wayland::wayfire_pointer_reader mausu(wayfire.socket_path(), wayfire.runtime_dir());

    for (int k = 0; k < 2; ++k) {
        const QString description = reading(mausu);
        QVERIFY2(description.startsWith(QStringLiteral("Wayfire ")), qPrintable(description));
        QVERIFY2(description.contains(description_part), qPrintable(description));
    }
}

void test_wayfire_pointer_reader::a_late_answer_is_never_taken_for_a_later_reading() {
    wayfire_stand_in wayfire(behaviour::stay_silent);
    wayland::wayfire_pointer_reader mausu(wayfire.socket_path(), wayfire.runtime_dir());
    // The two positions differ so that the final comparison shows which request's answer was
    // taken: 100 belongs to the reading that gives up, 200 to the one after it.
    wayfire.move_to("100.0", "100.0");
    QVERIFY(reading(mausu).contains(QString::fromUtf8("応答しません")));

    // The hung Wayfire comes round and answers the old request on the old connection.
    wayfire.move_to("200.0", "200.0");
    wayfire.set_behaviour(behaviour::answer);
    // Released before the next reading, so the late answer is already on its way on the old
    // connection. A reader that kept that connection after giving up would find it there ahead of
    // its own answer.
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
    wayland::wayfire_pointer_reader mausu(wayfire.socket_path(), wayfire.runtime_dir());
    // This reading opens the connection that is then broken. Without it the reader would simply
    // connect for the first time below, and nothing would be replaced.
    wayfire.move_to("1.0", "2.0");
    QCOMPARE(mausu.read_position(), (position{1, 2}));

    if (is_restart) {
        wayfire.stop();
        wayfire.start();
    } else {
        wayfire.close_connections();
    }
    wayfire.move_to("3.0", "4.0");

    // Compared as text, so that if the reading fails its description shows in the test's output.
    QCOMPARE(reading(mausu), QStringLiteral("3 4"));
    QCOMPARE(wayfire.connections(), 2);
}

void test_wayfire_pointer_reader::readings_fail_while_wayfire_is_gone_and_go_on_when_it_is_back() {
    wayfire_stand_in wayfire;
    wayland::wayfire_pointer_reader mausu(wayfire.socket_path(), wayfire.runtime_dir());
    wayfire.move_to("5.0", "6.0");
    QCOMPARE(mausu.read_position(), (position{5, 6}));

    // The socket file stays behind, hence "refused" in both rounds. The first finds its old
    // connection broken and fails to replace it; the second starts without one.
    wayfire.stop();
    for (int k = 0; k < 2; ++k) {
        QVERIFY2(reading(mausu).contains(QString::fromUtf8("接続を拒否されました")),
                 qPrintable(reading(mausu)));
    }

    wayfire.start();
    wayfire.move_to("7.0", "8.0");
    QCOMPARE(reading(mausu), QStringLiteral("7 8"));
    QCOMPARE(reading(mausu), QStringLiteral("7 8"));
    // The attempts made while nothing listened don't count, and the second reading after the
    // restart shares the connection of the first.
    QCOMPARE(wayfire.connections(), 2);
}

// One way a socket can fail to be the user's own, outside the runtime folder: Wayfire's reader
// tells the session that it refused it. Each way is test_local_socket's.
void test_wayfire_pointer_reader::a_socket_not_the_users_own_is_never_asked() {
    wayfire_stand_in wayfire;
    wayfire.move_to("10.0", "20.0");
    const QTemporaryDir folder;
    const std::string runtime_dir = folder.path().toStdString();
    wayland::wayfire_pointer_reader mausu(wayfire.socket_path(), runtime_dir);

    const QString description = reading(mausu);

    const QString socket = QString::fromUtf8("Wayfire の IPC ソケット（%1）")
                               .arg(QString::fromStdString(wayfire.socket_path()));
    QVERIFY2(
        description.startsWith(socket + QString::fromUtf8("はユーザーのランタイムフォルダー（")),
        qPrintable(description));
    QCOMPARE(wayland::wayfire_answers(wayfire.socket_path(), runtime_dir),
             wayland::wayfire_answer::refused);
    QCOMPARE(wayfire.requests(), std::vector<std::string>{});
}

void test_wayfire_pointer_reader::a_position_is_read_only_where_an_output_holds_it_data() {
    QTest::addColumn<outputs>("shown");
    QTest::addColumn<outputs>("shown_later");
    QTest::addColumn<QString>("x");
    QTest::addColumn<QString>("y");
    QTest::addColumn<QString>("expected");
    const auto off = [](const char* place) {
        return QString::fromUtf8(
                   "Wayfire が知らせたマウスポインターの位置 (%1) は、どの画面の上にも"
                   "ありません")
            .arg(QString::fromUtf8(place));
    };
    const outputs one{{0, 0, 1280, 720}};
    // As test_wayfire_session's Wayfire lays them out: 1920×1080 at 1.5 is 1280×720.
    const outputs two{{0, 0, 1280, 720}, {1280, 0, 1280, 720}};
    // An output is x, y, width, height. 1111 is within 0 to 1279, but 999 is past 719: both
    // coordinates have to fit the same output.
    QTest::newRow("(1111, 999) on a 1280×720 output")
        << one << one << QStringLiteral("1111.0") << QStringLiteral("999.0") << off("1111, 999");
    QTest::newRow("the last pixel of the second output")
        << two << two << QStringLiteral("2559.75") << QStringLiteral("719.5")
        << QStringLiteral("2559 719");
    // The second output covers x from 1280 to 2559, so 1280 + 1280 = 2560 is already outside: the
    // right and bottom edges don't belong to an output, the left and top ones do.
    QTest::newRow("one pixel right of the second output")
        << two << two << QStringLiteral("2560.0") << QStringLiteral("5.0") << off("2560, 5");
    QTest::newRow("below the first output")
        << two << two << QStringLiteral("5.0") << QStringLiteral("720.0") << off("5, 720");
    const outputs left{{-1920, -200, 1920, 1080}, {0, 0, 1280, 720}};
    QTest::newRow("an output left of and above the origin: its top-left pixel")
        << left << left << QStringLiteral("-1920.0") << QStringLiteral("-200.0")
        << QStringLiteral("-1920 -200");
    // -1920.5 rounds down to -1921, one pixel outside. Rounded toward zero it would be -1920 and
    // pass for a point on the output. The failure names the rounded position.
    QTest::newRow("left of every output")
        << left << left << QStringLiteral("-1920.5") << QStringLiteral("0.0") << off("-1921, 0");
    // (2000, 700) is on no output the reader learned first, so it has to ask for the outputs again
    // before it calls the position off-screen.
    QTest::newRow("an output added after the first reading")
        << one << two << QStringLiteral("2000.0") << QStringLiteral("700.0")
        << QStringLiteral("2000 700");
}

void test_wayfire_pointer_reader::a_position_is_read_only_where_an_output_holds_it() {
    QFETCH(outputs, shown);
    QFETCH(outputs, shown_later);
    QFETCH(QString, x);
    QFETCH(QString, y);
    QFETCH(QString, expected);
    wayfire_stand_in wayfire;
    wayfire.set_outputs(shown);
    wayland::wayfire_pointer_reader mausu(wayfire.socket_path(), wayfire.runtime_dir());
    const wayfire_stand_in::output& first = shown.front();
    // The top-left pixel of the first output is sure to be on it, so this reading succeeds and the
    // reader gets to know "shown" before the outputs change.
    wayfire.move_to(std::to_string(first.x), std::to_string(first.y));
    QCOMPARE(reading(mausu), QStringLiteral("%1 %2").arg(first.x).arg(first.y));

    wayfire.set_outputs(shown_later);
    wayfire.move_to(x.toStdString(), y.toStdString());

    QCOMPARE(reading(mausu), expected);
}

// Runs on a QCoreApplication, so this test needs no display.
QTEST_GUILESS_MAIN(test_wayfire_pointer_reader)
#include "test_wayfire_pointer_reader.moc"
