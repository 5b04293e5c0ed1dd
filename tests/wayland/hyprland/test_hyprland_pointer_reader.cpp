// Hyprland isn't packaged for Debian: these tests talk to a stand-in that speaks the same
// request and reply on a socket where Hyprland keeps its own (hyprland_stand_in.hpp).
#include <atomic>

#include <QApplication>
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
#include "support/wait_for.hpp"
#include "support/window_run.hpp"
#include "wayland/hyprland/hyprland_pointer_reader.hpp"
#include "wayland/hyprland/hyprland_socket.hpp"
#include "window/main_window.hpp"

using sampling::position;
using test_support::hyprland_stand_in;

Q_DECLARE_METATYPE(sampling::position)

namespace {

session::session_facts hyprland_session(const hyprland_stand_in& hyprland) {
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(hyprland.runtime_dir()));
    session::session_facts facts;
    facts.server = x11::server_kind::xwayland;
    facts.hyprland_signature = hyprland_stand_in::signature();
    return facts;
}

std::string socket_of(const hyprland_stand_in& hyprland) {
    return wayland::hyprland_socket_path(hyprland_stand_in::signature(), hyprland.runtime_dir());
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
    wayland::hyprland_pointer_reader mausu(socket_of(hyprland));

    hyprland.move_to(x.toStdString(), y.toStdString());

    QCOMPARE(mausu.read_position(), expected);
    QCOMPARE(hyprland.requests(), std::vector<std::string>{"j/cursorpos"});
}

void test_hyprland_pointer_reader::a_run_lists_the_compositors_positions() {
    // The whole way from the session's facts to the lines in the real window.
    hyprland_stand_in hyprland;
    auto mausu = session::reader_for_session(hyprland_session(hyprland), nullptr);
    std::atomic<bool> is_first_sleep{true};
    test_support::window_run window(std::move(mausu),
                                    {[&](std::chrono::nanoseconds, const std::stop_token&) {
                                         if (is_first_sleep.exchange(false)) {
                                             hyprland.move_to("50", "650");
                                         } else {
                                             hyprland.move_to("1250", "10");
                                         }
                                     },
                                     sampling::sampling_run::real_hooks().launch});
    const QString output = window.run_to_end(QStringLiteral("2"), QStringLiteral("0"));

    QCOMPARE(output, QString::fromUtf8("1回目: (50, 650)\n2回目: (1250, 10)\n"
                                       "プログラムは正常に終了しました\n"));
}

void test_hyprland_pointer_reader::a_compositor_that_fails_to_answer_fails_the_reading_data() {
    QTest::addColumn<int>("how");
    QTest::addColumn<bool>("is_gone");
    QTest::addColumn<QString>("description_part");
    QTest::newRow("gone") << int(hyprland_stand_in::behaviour::answer) << true
                          << QString::fromUtf8("接続できません");
    QTest::newRow("hung") << int(hyprland_stand_in::behaviour::stay_silent) << false
                          << QString::fromUtf8("応答しません");
    QTest::newRow("answers something else") << int(hyprland_stand_in::behaviour::answer_garbage)
                                            << false << QString::fromUtf8("読み取れません");
}

void test_hyprland_pointer_reader::a_compositor_that_fails_to_answer_fails_the_reading() {
    QFETCH(int, how);
    QFETCH(bool, is_gone);
    QFETCH(QString, description_part);
    auto hyprland = std::make_unique<hyprland_stand_in>(hyprland_stand_in::behaviour(how));
    const std::string path = socket_of(*hyprland);
    if (is_gone) {
        hyprland.reset();
    }
    wayland::hyprland_pointer_reader mausu(path);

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
    QCOMPARE(wayland::hyprland_socket_path("..", hyprland.runtime_dir()), std::string());
}

void test_hyprland_pointer_reader::the_command_asks_the_compositor_without_x_data() {
    QTest::addColumn<int>("how");
    QTest::addColumn<int>("expected_status");
    QTest::addColumn<QString>("expected_output");
    QTest::addColumn<QString>("expected_errors_start");
    QTest::newRow("answers") << int(hyprland_stand_in::behaviour::answer) << 0
                             << QStringLiteral("1250 10\n") << QString();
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
    QVERIFY2(expected_errors_start.isEmpty() ? command.errors.isEmpty()
                                             : command.errors.startsWith(expected_errors_start),
             qPrintable(command.errors));
}

MOUSE_COORDS_X11_TEST_MAIN(test_hyprland_pointer_reader, QApplication)
#include "test_hyprland_pointer_reader.moc"
