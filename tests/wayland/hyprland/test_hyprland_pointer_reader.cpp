// Hyprland isn't packaged for Debian: these tests talk to a stand-in that speaks the same
// request and reply on a socket where Hyprland keeps its own (hyprland_stand_in.hpp).
#include <atomic>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "sampling/sampling_run.hpp"
#include "session/reader_for_session.hpp"
#include "support/command_runner.hpp"
#include "support/forwarding_ops.hpp"
#include "support/hyprland_stand_in.hpp"
#include "support/private_display.hpp"
#include "support/reading_text.hpp"
#include "support/wait_for.hpp"
#include "support/window_run.hpp"
#include "wayland/hyprland/hyprland_pointer_reader.hpp"
#include "wayland/hyprland/hyprland_socket.hpp"
#include "window/main_window.hpp"

using sampling::position;
using test_support::hyprland_stand_in;
using monitors = std::vector<hyprland_stand_in::monitor>;

Q_DECLARE_METATYPE(sampling::position)
Q_DECLARE_METATYPE(monitors)

namespace {

session::session_facts hyprland_session(const hyprland_stand_in& hyprland) {
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(hyprland.runtime_dir()));
    session::session_facts facts;
    facts.server = x11::server_kind::xwayland;
    facts.hyprland_signature = hyprland_stand_in::signature();
    facts.runtime_dir = hyprland.runtime_dir();
    return facts;
}

std::string socket_of(const hyprland_stand_in& hyprland) {
    return wayland::hyprland_socket_path(hyprland_stand_in::signature(), hyprland.runtime_dir());
}

// A runtime folder of the test's own, apart from the stand-in's, whose "hypr" links to it.
QString runtime_folder_linked_to(const hyprland_stand_in& hyprland, const QTemporaryDir& folder) {
    QFile::link(QString::fromStdString(hyprland.runtime_dir() + "/hypr"),
                folder.filePath(QStringLiteral("hypr")));
    // Only the path is returned, so the caller's QTemporaryDir must live as long as the path is in
    // use.
    return folder.path();
}

} // namespace

class test_hyprland_pointer_reader : public QObject {
    Q_OBJECT

private slots:
    void readings_are_the_compositors_cursor_position_data();
    void readings_are_the_compositors_cursor_position();
    void a_run_lists_the_compositors_positions();
    void a_compositor_that_fails_to_answer_fails_the_reading_data();
    void a_compositor_that_fails_to_answer_fails_the_reading();
    void the_socket_is_found_where_each_release_keeps_it();
    void a_socket_not_the_users_own_is_never_asked();
    void a_refused_socket_ends_the_command_with_the_failure_line();
    void a_position_is_read_only_where_a_monitor_holds_it_data();
    void a_position_is_read_only_where_a_monitor_holds_it();
    void the_command_asks_the_compositor_without_x_data();
    void the_command_asks_the_compositor_without_x();
};

void test_hyprland_pointer_reader::readings_are_the_compositors_cursor_position_data() {
    QTest::addColumn<QString>("x");
    QTest::addColumn<QString>("y");
    QTest::addColumn<position>("expected");
    QTest::newRow("whole pixels") << QStringLiteral("1000") << QStringLiteral("600")
                                  << position{1000, 600};
    QTest::newRow("fractional: rounded down")
        << QStringLiteral("12.75") << QStringLiteral("0.5") << position{12, 0};
    // Cutting off the fraction would give (0, -1919), one pixel right of and below the pixel the
    // pointer is on.
    QTest::newRow("fractional left of the origin: rounded down, not toward zero")
        << QStringLiteral("-0.5") << QStringLiteral("-1919.25") << position{-1, -1920};
    QTest::newRow("monitor left of the origin")
        << QStringLiteral("-1920") << QStringLiteral("5") << position{-1920, 5};
}

void test_hyprland_pointer_reader::readings_are_the_compositors_cursor_position() {
    QFETCH(QString, x);
    QFETCH(QString, y);
    QFETCH(position, expected);
    hyprland_stand_in hyprland;
    wayland::hyprland_pointer_reader mausu(socket_of(hyprland), hyprland.runtime_dir());

    // The pointer moves after the reader is made, so a position taken at construction would show
    // up as a wrong reading.
    hyprland.move_to(x.toStdString(), y.toStdString());

    QCOMPARE(mausu.read_position(), expected);
    // One reading is exactly these two requests in this order: the position, then the monitors it
    // is checked against. A request sent by the constructor would appear here as well.
    QCOMPARE(hyprland.requests(), (std::vector<std::string>{"j/cursorpos", "j/monitors"}));
}

void test_hyprland_pointer_reader::a_run_lists_the_compositors_positions() {
    // The whole way from the session's facts to the lines in the real window.
    hyprland_stand_in hyprland;
    auto mausu = session::reader_for_session(hyprland_session(hyprland), nullptr);
    std::atomic<bool> is_first_sleep{true};
    test_support::window_run window(std::move(mausu),
                                    {[&](std::chrono::nanoseconds, const std::stop_token&) {
                                         // The run's sleep is replaced by a move of the pointer,
                                         // so the test doesn't wait and each reading has a known
                                         // place. exchange reads and clears the flag in one step,
                                         // so only the first call goes to (50, 650), whichever
                                         // thread makes it.
                                         if (is_first_sleep.exchange(false)) {
                                             hyprland.move_to("50", "650");
                                         } else {
                                             hyprland.move_to("1250", "10");
                                         }
                                     },
                                     sampling::sampling_run::real_hooks().launch});
    const QString output = window.run_to_end(QStringLiteral("2"), QStringLiteral("0"));

    // Both positions set by the sleep hook appear, in order, so each reading comes after its own
    // sleep. The last line is the one for a normal end.
    QCOMPARE(output, QString::fromUtf8("1回目: (50, 650)\n2回目: (1250, 10)\n"
                                       "プログラムは正常に終了しました\n"));
}

// A Hyprland that isn't there fails the connection: test_local_socket holds that.
void test_hyprland_pointer_reader::a_compositor_that_fails_to_answer_fails_the_reading_data() {
    QTest::addColumn<int>("how");
    QTest::addColumn<QString>("description_part");
    QTest::newRow("hung") << int(hyprland_stand_in::behaviour::stay_silent)
                          << QString::fromUtf8("応答しません");
    QTest::newRow("answers something else") << int(hyprland_stand_in::behaviour::answer_garbage)
                                            << QString::fromUtf8("読み取れません");
}

void test_hyprland_pointer_reader::a_compositor_that_fails_to_answer_fails_the_reading() {
    QFETCH(int, how);
    QFETCH(QString, description_part);
    const hyprland_stand_in hyprland{hyprland_stand_in::behaviour(how)};
    wayland::hyprland_pointer_reader mausu(socket_of(hyprland), hyprland.runtime_dir());

    try {
        mausu.read_position();
        QFAIL("the reading succeeded");
    } catch (const std::runtime_error& e) {
        const QString description = QString::fromUtf8(e.what());
        QVERIFY2(description.startsWith(QStringLiteral("Hyprland ")), e.what());
        QVERIFY2(description.contains(description_part), e.what());
    }
}

void test_hyprland_pointer_reader::the_socket_is_found_where_each_release_keeps_it() {
    hyprland_stand_in hyprland;
    const std::string signature = hyprland_stand_in::signature();
    QCOMPARE(wayland::hyprland_socket_path(signature, hyprland.runtime_dir()),
             hyprland.runtime_dir() + "/hypr/" + signature + "/.socket.sock");
    // Releases before 0.40 keep it under /tmp.
    QCOMPARE(wayland::hyprland_socket_path(signature, "/nonexistent"),
             "/tmp/hypr/" + signature + "/.socket.sock");
    // A signature is a plain name: never a way out of the folder.
    QCOMPARE(wayland::hyprland_socket_path("../../etc", hyprland.runtime_dir()), std::string());
    // Two dots contain no slash, so a check for slashes alone would let them through and the path
    // would climb out of the hypr folder.
    QCOMPARE(wayland::hyprland_socket_path("..", hyprland.runtime_dir()), std::string());
}

// As a socket of Hyprland's before 0.40 is, under /tmp: outside the runtime folder. Each way a
// socket can fail to be the user's own is test_local_socket's.
void test_hyprland_pointer_reader::a_socket_not_the_users_own_is_never_asked() {
    hyprland_stand_in hyprland;
    const QTemporaryDir folder;
    const std::string path = hyprland.socket_path();
    hyprland.move_to("10", "20");
    wayland::hyprland_pointer_reader mausu(path, folder.path().toStdString());

    const QString description = test_support::reading(mausu);

    const QString socket =
        QString::fromUtf8("Hyprland の制御ソケット（%1）").arg(QString::fromStdString(path));
    QVERIFY2(
        description.startsWith(socket + QString::fromUtf8("はユーザーのランタイムフォルダー（")),
        qPrintable(description));
    QCOMPARE(hyprland.requests(), std::vector<std::string>{});
}

void test_hyprland_pointer_reader::a_refused_socket_ends_the_command_with_the_failure_line() {
    // The session is Hyprland's, and the refusal is the run's end: never a reading some other
    // way.
    hyprland_stand_in hyprland;
    hyprland.move_to("1250", "10");
    const QTemporaryDir folder;
    const QString runtime_dir = runtime_folder_linked_to(hyprland, folder);
    QProcessEnvironment environment = test_support::environment_without_x();
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-1"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_dir);
    environment.insert(QStringLiteral("HYPRLAND_INSTANCE_SIGNATURE"),
                       QString::fromStdString(hyprland_stand_in::signature()));

    const test_support::finished_command command =
        test_support::run_command({QStringLiteral("-fplain")}, environment);

    QCOMPARE(command.status, 1);
    // Nothing may reach standard output: a script reading it must not take a partial line for a
    // position.
    QCOMPARE(command.output, QString());
    // The socket is named by the path as it was looked up, through the link, but the folder by its
    // canonical path. These differ if the temporary folder is itself reached through a link, hence
    // canonicalPath here.
    QCOMPARE(
        command.errors,
        QString::fromUtf8("エラーが発生しました: Hyprland の制御ソケット（%1/hypr/%2/"
                          ".socket.sock）はユーザーのランタイムフォルダー（%3）の外にあるので、"
                          "使いません\n")
            .arg(runtime_dir, QString::fromStdString(hyprland_stand_in::signature()),
                 QDir(runtime_dir).canonicalPath()));
    QCOMPARE(hyprland.requests(), std::vector<std::string>{});
}

void test_hyprland_pointer_reader::a_position_is_read_only_where_a_monitor_holds_it_data() {
    QTest::addColumn<monitors>("shown");
    QTest::addColumn<monitors>("shown_later");
    QTest::addColumn<QString>("x");
    QTest::addColumn<QString>("y");
    QTest::addColumn<QString>("expected");
    // Builds the whole message expected for a position no monitor holds. The coordinates in it are
    // already rounded down, so -0.5 has to be given as -1.
    const auto off = [](const char* place) {
        return QString::fromUtf8(
                   "Hyprland が知らせたマウスポインターの位置 (%1) は、どの画面の上にも"
                   "ありません")
            .arg(QString::fromUtf8(place));
    };
    const monitors one{{0, 0, 1280, 720}};
    // The second monitor is 1920x1080 at 1.5, that is 1280x720 logical pixels, so it holds columns
    // 1280 to 2559 and rows 0 to 719.
    const monitors two{{0, 0, 1280, 720}, {1280, 0, 1920, 1080, "1.50"}};
    QTest::newRow("(1111, 999) on a 1280×720 monitor")
        << one << one << QStringLiteral("1111") << QStringLiteral("999") << off("1111, 999");
    QTest::newRow("the last pixel of a monitor at scale 1.5")
        << two << two << QStringLiteral("2559.5") << QStringLiteral("719.75")
        << QStringLiteral("2559 719");
    QTest::newRow("one pixel right of a monitor at scale 1.5")
        << two << two << QStringLiteral("2560") << QStringLiteral("5") << off("2560, 5");
    const monitors turned{{0, 0, 1920, 1080, "1.00", 1}};
    QTest::newRow("a monitor turned by 90°: the last pixel of its sides swapped")
        << turned << turned << QStringLiteral("1079") << QStringLiteral("1919")
        << QStringLiteral("1079 1919");
    // 1080 is well within the mode's width of 1920, so it is refused only if the sides are swapped
    // before the check.
    QTest::newRow("a monitor turned by 90°: past its width as the user sees it")
        << turned << turned << QStringLiteral("1080") << QStringLiteral("5") << off("1080, 5");
    // 2560×1440 at 4/3 is 1920×1080 logical pixels; Hyprland prints the scale as 1.33.
    const monitors four_thirds{{0, 0, 2560, 1440, "1.33"}};
    QTest::newRow("scale 4/3, printed as 1.33: the last pixel")
        << four_thirds << four_thirds << QStringLiteral("1919.9") << QStringLiteral("1079")
        << QStringLiteral("1919 1079");
    // Dividing by the printed scale gives 2560 / 1.33, about 1924.8, which would wrongly let
    // column 1920 in. The true width has to be worked out from the rounded figure.
    QTest::newRow("scale 4/3, printed as 1.33: one pixel right of it")
        << four_thirds << four_thirds << QStringLiteral("1920") << QStringLiteral("0")
        << off("1920, 0");
    const monitors left{{-1920, 0, 1920, 1080}, {0, 0, 1280, 720}};
    QTest::newRow("a monitor left of the origin: its bottom-left pixel")
        << left << left << QStringLiteral("-1920") << QStringLiteral("1079")
        << QStringLiteral("-1920 1079");
    // Rounded toward zero, -0.5 would be row 0 of the left monitor and would be accepted. Rounded
    // down it is row -1, above both.
    QTest::newRow("above both monitors")
        << left << left << QStringLiteral("-5") << QStringLiteral("-0.5") << off("-5, -1");
    // Column 2500 is only on the second monitor, so the list from the first reading can't answer
    // for it and the same reader has to ask again.
    QTest::newRow("a monitor added after the first reading")
        << one << two << QStringLiteral("2500") << QStringLiteral("700")
        << QStringLiteral("2500 700");
}

void test_hyprland_pointer_reader::a_position_is_read_only_where_a_monitor_holds_it() {
    QFETCH(monitors, shown);
    QFETCH(monitors, shown_later);
    QFETCH(QString, x);
    QFETCH(QString, y);
    QFETCH(QString, expected);
    hyprland_stand_in hyprland;
    hyprland.set_monitors(shown);
    wayland::hyprland_pointer_reader mausu(socket_of(hyprland), hyprland.runtime_dir());
    // Each row needs at least one monitor in its first list, since front() on an empty vector is
    // undefined.
    const hyprland_stand_in::monitor& first = shown.front();
    hyprland.move_to(std::to_string(first.x), std::to_string(first.y));
    // The corner of the first monitor must read as itself. This also gives the reader a chance to
    // remember the first list before it changes.
    QCOMPARE(test_support::reading(mausu), QStringLiteral("%1 %2").arg(first.x).arg(first.y));

    hyprland.set_monitors(shown_later);
    hyprland.move_to(x.toStdString(), y.toStdString());

    QCOMPARE(test_support::reading(mausu), expected);
}

void test_hyprland_pointer_reader::the_command_asks_the_compositor_without_x_data() {
    QTest::addColumn<int>("how");
    QTest::addColumn<int>("expected_status");
    QTest::addColumn<QString>("expected_output");
    QTest::addColumn<QString>("expected_errors_start");
    QTest::newRow("answers") << int(hyprland_stand_in::behaviour::answer) << 0
                             << QStringLiteral("1250 10\n") << QString();
    // Only the start of the error is compared, up to the compositor's name; the reader's own test
    // covers the wording of the failure.
    QTest::newRow("hung: a failed reading")
        << int(hyprland_stand_in::behaviour::stay_silent) << 1 << QString()
        << QString::fromUtf8("エラーが発生しました: Hyprland ");
}

void test_hyprland_pointer_reader::the_command_asks_the_compositor_without_x() {
    QFETCH(int, how);
    QFETCH(int, expected_status);
    QFETCH(QString, expected_output);
    QFETCH(QString, expected_errors_start);
    hyprland_stand_in hyprland{hyprland_stand_in::behaviour(how)};
    hyprland.move_to("1250", "10");
    // A Hyprland session, as a terminal in it has it, before Xwayland has started.
    QProcessEnvironment environment = test_support::environment_without_x();
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-1"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"),
                       QString::fromStdString(hyprland.runtime_dir()));
    environment.insert(QStringLiteral("HYPRLAND_INSTANCE_SIGNATURE"),
                       QString::fromStdString(hyprland_stand_in::signature()));

    const test_support::finished_command command =
        test_support::run_command({QStringLiteral("-fplain")}, environment);

    QCOMPARE(command.status, expected_status);
    QCOMPARE(command.output, expected_output);
    // Every string starts with the empty string, so an empty expectation is checked apart: it
    // means that nothing at all was written to standard error.
    QVERIFY2(expected_errors_start.isEmpty() ? command.errors.isEmpty()
                                             : command.errors.startsWith(expected_errors_start),
             qPrintable(command.errors));
}

// A QApplication is needed, not just a core one, because one of the tests opens the real window
// with its widgets.
MOUSE_COORDS_X11_TEST_MAIN(test_hyprland_pointer_reader, QApplication)
#include "test_hyprland_pointer_reader.moc"
