// The program's pieces in a real KWin Wayland session: run by run_in_kwin.sh, which starts
// KWin with Xwayland, a session bus of its own and fake input, and this test as its session
// command.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>

#include <sys/resource.h>

#include "kwin_fake_pointer.hpp"
#include "kwin_sink_caller.hpp"
#include "kwin_windows.hpp"
#include "sampling/sampling_run.hpp"
#include "session/reader_for_session.hpp"
#include "session/session_start.hpp"
#include "support/accessibility_tree.hpp"
#include "support/bus_call.hpp"
#include "support/command_runner.hpp"
#include "support/forwarding_ops.hpp"
#include "support/reading_figures.hpp"
#include "support/utf8.hpp"
#include "support/wait_for.hpp"
#include "support/window_program.hpp"
#include "support/x_input_devices.hpp"
#include "wayland/kwin/kwin_pointer_reader.hpp"
#include "window/main_window.hpp"
#include "x11/xcb_pointer_reader.hpp"
#include "x11/xwayland_probe.hpp"

using sampling::position;

namespace {

using test_support::utf8;

position at(QPoint point) {
    return {point.x(), point.y()};
}

const QString finished = utf8("プログラムは正常に終了しました\n");

// Places on KWin's 1280 x 720 output away from the test's window, which is kept in the middle,
// and a few pixels in from the edges, where KWin's screen-edge actions wait.
void add_places_outside_the_window() {
    QTest::addColumn<QPoint>("place");
    QTest::newRow("near the top-left corner") << QPoint(10, 12);
    QTest::newRow("near the top-right corner") << QPoint(1270, 15);
    QTest::newRow("near the bottom-right corner") << QPoint(1268, 709);
    QTest::newRow("left of the window") << QPoint(150, 400);
    QTest::newRow("below the window") << QPoint(700, 690);
}

// What KWin says of the script: "loaded", "not loaded", or the D-Bus error it answered with.
QString kwin_on_script(const QString& name) {
    QDBusMessage message = QDBusMessage::createMethodCall(
        QStringLiteral("org.kde.KWin"), QStringLiteral("/Scripting"),
        QStringLiteral("org.kde.kwin.Scripting"), QStringLiteral("isScriptLoaded"));
    message.setArguments({name});
    const QDBusMessage reply = test_support::session_bus_call(message);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        return reply.errorMessage();
    }
    return reply.arguments().value(0).toBool() ? QStringLiteral("loaded")
                                               : QStringLiteral("not loaded");
}

// The name under which the program of that process loads its script: it names the process and
// its connection to the bus.
QString script_of(qint64 pid) {
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    for (QString name : bus->registeredServiceNames().value()) {
        if (name.startsWith(QLatin1Char(':')) && bus->servicePid(name).value() == pid) {
            name.replace(QLatin1Char(':'), QLatin1Char('_'))
                .replace(QLatin1Char('.'), QLatin1Char('_'));
            return QStringLiteral("mouse_coords_%1%2_0").arg(pid).arg(name);
        }
    }
    return {};
}

QStringList script_files() {
    return QDir(qEnvironmentVariable("XDG_RUNTIME_DIR"))
        .entryList({QStringLiteral("mouse-coords-kwin-*")}, QDir::Files);
}

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](timeval t) {
        return double(t.tv_sec) + double(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The event loop, as the program runs it (QTest::qWait polls).
void idle_for(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The window of the program's process as KWin describes it, once KWin has one; nothing when
// the program ended first.
std::optional<test_support::kwin_window>
kwin_window_of(test_support::window_program& program,
               test_support::window_action action = test_support::window_action::none) {
    std::optional<test_support::kwin_window> found;
    if (!program.process.waitForStarted()) {
        return found;
    }
    (void)test_support::wait_for(
        "window of the program's in KWin",
        [&] {
            const auto windows =
                test_support::kwin_windows_of(program.process.processId(), action);
            if (windows && !windows->empty()) {
                found = windows->front();
            }
            return found || program.process.state() == QProcess::NotRunning;
        },
        20000);
    return found;
}

// Closes the window as its title bar's close button does, and waits for the program's end:
// what went wrong, or nothing.
QString close_window(test_support::window_program& program) {
    if (!kwin_window_of(program, test_support::window_action::close)) {
        return QStringLiteral("KWin has no window of the program's");
    }
    if (!program.has_ended_within(10000)) {
        return QStringLiteral("the program goes on without its window");
    }
    if (program.process.exitStatus() != QProcess::NormalExit || program.process.exitCode() != 0) {
        return QStringLiteral("the program ended with status %1: %2")
            .arg(program.process.exitCode())
            .arg(QString::fromUtf8(program.process.readAllStandardError()));
    }
    return {};
}

// evdev's key codes, which KWin's fake keyboard takes.
constexpr unsigned key_1 = 2;
constexpr unsigned key_0 = 11;
constexpr unsigned key_tab = 15;
constexpr unsigned key_return = 28;

} // namespace

class test_kwin_session : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void session_gets_the_kwin_reader();
    void run_lists_the_pointer_outside_x11_windows_data();
    void run_lists_the_pointer_outside_x11_windows();
    void positions_arrive_while_the_ui_thread_is_busy();
    void x11_query_freezes_outside_x11_windows_data();
    void x11_query_freezes_outside_x11_windows();
    void release_gives_back_script_and_file_data();
    void release_gives_back_script_and_file();
    void the_command_reads_the_pointer_with_or_without_x_data();
    void the_command_reads_the_pointer_with_or_without_x();
    void the_interrupted_command_gives_back_its_script();
    void a_killed_command_leaves_nothing_in_kwin();
    void another_programs_call_changes_no_reading_data();
    void another_programs_call_changes_no_reading();
    void the_window_is_a_wayland_client_data();
    void the_window_is_a_wayland_client();
    void a_run_in_the_wayland_window_data();
    void a_run_in_the_wayland_window();
    void measure_for_the_benchmark();

private:
    bool move_pointer(QPoint place);

    std::unique_ptr<test_support::kwin_fake_pointer> hand_;
    // A reader of the test's own that tells when KWin has taken a move: KWin may drop the first
    // fake moves over a freshly mapped window.
    std::unique_ptr<wayland::kwin_pointer_reader> witness_;
    session::session_facts facts_;
    std::unique_ptr<sampling::pointer_reader> mausu_;
    std::unique_ptr<main_window> root_;
    std::unique_ptr<test_support::forwarding_ops> ops_;
    std::atomic<bool> is_running_{false};
    std::unique_ptr<sampling::sampling_run> run_;
};

void test_kwin_session::initTestCase() {
    // The program starts before the seat has a pointer, as after a login on a touch screen:
    // Xwayland lists no pointer device yet, and 23.1 and later name their outputs after
    // KWin's. Start-up as main() does it.
    QCOMPARE(test_support::xwayland_lists_a_pointer(), std::optional<bool>(false));
    QCOMPARE(x11::xcb_pointer_reader().probe_server(), x11::server_kind::xwayland);
    session::session_start start;
    hand_ = std::make_unique<test_support::kwin_fake_pointer>();
    witness_ = std::make_unique<wayland::kwin_pointer_reader>();
    mausu_ = start.open_reader();
    facts_ = start.facts();
    root_ = std::make_unique<main_window>();
    ops_ = std::make_unique<test_support::forwarding_ops>(*root_);
    run_ = std::make_unique<sampling::sampling_run>(*ops_, *mausu_, is_running_);
    ops_->watch(*run_);
    root_->connect_actions(*run_);
    root_->move(440, 185);
    root_->show();
    QVERIFY(QTest::qWaitForWindowExposed(root_.get()));
}

void test_kwin_session::cleanupTestCase() {
    if (run_) {
        run_->stop_count();
        QVERIFY(test_support::wait_for([this] { return !run_->is_worker_alive(); }));
    }
    if (mausu_) {
        mausu_->release();
    }
}

bool test_kwin_session::move_pointer(QPoint place) {
    return test_support::wait_for("pointer where KWin was told to put it", [&] {
        hand_->move_to(place.x(), place.y());
        try {
            return witness_->read_position() == at(place);
        } catch (const std::exception& e) {
            qWarning("%s", e.what());
            return false;
        }
    });
}

void test_kwin_session::session_gets_the_kwin_reader() {
    // KWin's own Xwayland, known as KWin's without asking it.
    QCOMPARE(facts_.display, session::display_owner::compositor);
    QCOMPARE(facts_.server, x11::server_kind::xwayland);
    QVERIFY(facts_.has_kwin);
    QCOMPARE(session::choose_backend(facts_), session::backend::kwin);
    QVERIFY(dynamic_cast<wayland::kwin_pointer_reader*>(mausu_.get()) != nullptr);
}

void test_kwin_session::run_lists_the_pointer_outside_x11_windows_data() {
    add_places_outside_the_window();
}

void test_kwin_session::run_lists_the_pointer_outside_x11_windows() {
    QFETCH(QPoint, place);
    QVERIFY2(!root_->frameGeometry().contains(place),
             qPrintable(QStringLiteral("the window covers the place: %1,%2 %3x%4")
                            .arg(root_->frameGeometry().x())
                            .arg(root_->frameGeometry().y())
                            .arg(root_->frameGeometry().width())
                            .arg(root_->frameGeometry().height())));
    QVERIFY(move_pointer(place));

    root_->entry_count->setText(QStringLiteral("1"));
    root_->entry_time->setText(QStringLiteral("0"));
    QTest::mouseClick(root_->btn_start, Qt::LeftButton);
    QVERIFY(test_support::wait_for([this] { return !run_->is_worker_alive(); }));

    QCOMPARE(root_->text_output->toPlainText(),
             utf8("1回目: (%1, %2)\n").arg(place.x()).arg(place.y()) + finished);
}

void test_kwin_session::positions_arrive_while_the_ui_thread_is_busy() {
    // A long layout or paint on the UI thread must not hold back the positions a run reads.
    QVERIFY(move_pointer({200, 100}));
    const QPoint place(1100, 650);
    hand_->move_to(place.x(), place.y());

    // No events processed from here on.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (witness_->read_position() != at(place) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    QCOMPARE(witness_->read_position(), at(place));
}

void test_kwin_session::x11_query_freezes_outside_x11_windows_data() {
    add_places_outside_the_window();
}

void test_kwin_session::x11_query_freezes_outside_x11_windows() {
    // Why the program asks KWin: the X server sees the pointer only over an X11 window, and
    // elsewhere goes on reporting where it last saw it.
    QFETCH(QPoint, place);
    x11::xcb_pointer_reader x11_reader;
    const QPoint inside = root_->geometry().center();
    QVERIFY(move_pointer(inside));
    QVERIFY(test_support::wait_for([&] { return x11_reader.read_position() == at(inside); }));

    QVERIFY(move_pointer(place));

    QCOMPARE(x11_reader.read_position(), at(inside));
}

void test_kwin_session::release_gives_back_script_and_file_data() {
    QTest::addColumn<bool>("is_read_before");
    QTest::newRow("after readings") << true;
    QTest::newRow("during the first reading") << false;
}

void test_kwin_session::release_gives_back_script_and_file() {
    // release() may come while the sampling thread is inside a reading; the reading may fail,
    // but nothing may crash, and nothing may stay behind in KWin or on disk.
    QFETCH(bool, is_read_before);
    const QStringList files_before = script_files();
    wayland::kwin_pointer_reader reader;
    std::atomic<int> readings{0};
    std::atomic<bool> has_failed{false};
    std::thread sampler([&] {
        try {
            for (;;) {
                reader.read_position();
                ++readings;
            }
        } catch (const std::exception&) {
            has_failed = true;
        }
    });
    // Also when a check below fails: a thread must not outlive its reader.
    const auto stop_sampler = qScopeGuard([&] {
        reader.release();
        if (sampler.joinable()) {
            sampler.join();
        }
    });
    QString name;
    if (is_read_before) {
        QVERIFY(test_support::wait_for([&] { return readings > 0 || has_failed; }));
        QVERIFY(!has_failed);
        name = QString::fromStdString(reader.script_name());
        QCOMPARE(kwin_on_script(name), QStringLiteral("loaded"));
        // KWin has read the file: a program killed now leaves none behind.
        QCOMPARE(script_files(), files_before);
    }

    reader.release();
    sampler.join();

    QVERIFY(has_failed);
    QVERIFY(reader.script_name().empty());
    QCOMPARE(script_files(), files_before);
    if (is_read_before) {
        QCOMPARE(kwin_on_script(name), QStringLiteral("not loaded"));
    }
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, reader.read_position());
}

void test_kwin_session::the_command_reads_the_pointer_with_or_without_x_data() {
    QTest::addColumn<QPoint>("place");
    QTest::addColumn<bool>("has_display");
    QTest::newRow("near the top-left corner, no DISPLAY") << QPoint(10, 12) << false;
    QTest::newRow("below the window, no DISPLAY") << QPoint(700, 690) << false;
    QTest::newRow("near the bottom-right corner, on Xwayland") << QPoint(1268, 709) << true;
}

void test_kwin_session::the_command_reads_the_pointer_with_or_without_x() {
    QFETCH(QPoint, place);
    QFETCH(bool, has_display);
    const QStringList files_before = script_files();
    QVERIFY(move_pointer(place));

    const test_support::finished_command command = test_support::run_command(
        {utf8("-f"), utf8("plain")}, has_display ? QProcessEnvironment::systemEnvironment()
                                                 : test_support::environment_without_x());

    QCOMPARE(command.errors, QString());
    QCOMPARE(command.status, 0);
    QCOMPARE(command.output, utf8("%1 %2\n").arg(place.x()).arg(place.y()));
    QCOMPARE(script_files(), files_before); // its script went with it
}

void test_kwin_session::the_interrupted_command_gives_back_its_script() {
    const QStringList files_before = script_files();
    QVERIFY(move_pointer({150, 400}));
    test_support::running_command command({utf8("-c1000000"), utf8("-i0.05")},
                                          test_support::environment_without_x());
    // Its first reading loaded the script; then it waits for the next.
    QVERIFY(command.wait_until_asleep([&] { return !command.output_so_far().isEmpty(); }));
    QCOMPARE(kwin_on_script(script_of(command.pid())), QStringLiteral("loaded"));
    // The desktop's module, which talks to KWin over the bus, and nothing of a window's.
    const QStringList libraries = command.mapped_libraries();
    QVERIFY(libraries.contains(QStringLiteral("desktop-readers.so")));
    QCOMPARE(test_support::libraries_of_a_window(libraries), QStringList());

    QVERIFY(command.send(SIGINT));

    const test_support::finished_command ended = command.finish();
    QCOMPARE(ended.status, 128 + SIGINT);
    QVERIFY(ended.output.endsWith(utf8("回目: (150, 400)\n強制停止されました\n")));
    QCOMPARE(script_files(), files_before);
}

void test_kwin_session::a_killed_command_leaves_nothing_in_kwin() {
    const QStringList files_before = script_files();
    QVERIFY(move_pointer({150, 400}));
    const QStringList arguments = {utf8("-c1000000"), utf8("-i0.05"), utf8("-fplain")};
    test_support::running_command killed(arguments, test_support::environment_without_x());
    test_support::running_command live(arguments, test_support::environment_without_x());
    // A reading means a loaded script.
    QVERIFY(test_support::wait_for(
        [&] { return !killed.output_so_far().isEmpty() && !live.output_so_far().isEmpty(); }));
    const QString killed_script = script_of(killed.pid());
    const QString live_script = script_of(live.pid());
    QCOMPARE(kwin_on_script(killed_script), QStringLiteral("loaded"));
    // KWin has read the files: none is left for a kill to leave behind.
    QCOMPARE(script_files(), files_before);

    QVERIFY(killed.send(SIGKILL));

    // The script notices that its program is gone and unloads itself.
    QVERIFY(test_support::wait_for(
        [&] { return kwin_on_script(killed_script) == QStringLiteral("not loaded"); }, 10000));
    // The other instance keeps its script and reads on.
    QCOMPARE(kwin_on_script(live_script), QStringLiteral("loaded"));
    QVERIFY(move_pointer({1100, 650}));
    QVERIFY(test_support::wait_for(
        [&] { return live.output_so_far().endsWith(QStringLiteral("1100 650\n")); }));
    QVERIFY(live.send(SIGINT));
    QCOMPARE(live.finish().status, 128 + SIGINT);
    QCOMPARE(kwin_on_script(live_script), QStringLiteral("not loaded"));
    QCOMPARE(script_files(), files_before);
}

void test_kwin_session::another_programs_call_changes_no_reading_data() {
    QTest::addColumn<QVariantList>("arguments");
    QTest::addColumn<QString>("error");
    const QString denied = QStringLiteral("org.freedesktop.DBus.Error.AccessDenied");
    const QString the_output = QStringLiteral("[[0,0,1280,720]]");
    // Whatever the error, as long as there is one: no such call is taken.
    QTest::newRow("two whole numbers") << QVariantList{1111, 666} << QString();
    QTest::newRow("whole numbers and the output, as KWin 5 calls")
        << QVariantList{1111, 666, the_output} << denied;
    QTest::newRow("fractions and the output, as KWin 6 calls")
        << QVariantList{1111.5, 666.5, the_output} << denied;
}

void test_kwin_session::another_programs_call_changes_no_reading() {
    // Any program on the session bus can call the object that the command's script calls
    // back; only KWin may move what the command reads.
    QFETCH(QVariantList, arguments);
    QFETCH(QString, error);
    QVERIFY(move_pointer({150, 400}));
    test_support::running_command command({utf8("-c1000000"), utf8("-i0.05"), utf8("-fplain")},
                                          test_support::environment_without_x());
    QVERIFY(test_support::wait_for(
        [&] { return command.output_so_far().endsWith(QStringLiteral("150 400\n")); }));
    std::optional<test_support::kwin_sink> sink;
    QVERIFY(test_support::wait_for([&] {
        sink = test_support::kwin_sink_of(command.pid());
        return sink.has_value();
    }));

    // Answered once the command's receiving thread has dealt with it.
    const QDBusMessage reply = test_support::call_as_another_program(*sink, arguments);

    QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
    if (!error.isEmpty()) {
        QCOMPARE(reply.errorName(), error);
    }
    // A few readings after the call: the pointer hasn't moved.
    const qsizetype before = command.output_so_far().lastIndexOf(u'\n') + 1;
    QVERIFY(test_support::wait_for(
        [&] { return command.output_so_far().mid(before).count(u'\n') >= 3; }));
    const QStringList after = command.output_so_far().mid(before).split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(after.count(QStringLiteral("150 400")), after.size());
    // KWin's own calls are still taken.
    QVERIFY(move_pointer({1100, 650}));
    QVERIFY(test_support::wait_for(
        [&] { return command.output_so_far().endsWith(QStringLiteral("1100 650\n")); }));
    QVERIFY(command.send(SIGINT));
    QCOMPARE(command.finish().status, 128 + SIGINT);
}

void test_kwin_session::the_window_is_a_wayland_client_data() {
    QTest::addColumn<bool>("has_display");
    QTest::addColumn<QString>("user_platform");
    QTest::addColumn<QString>("shell");
    QTest::newRow("no X server") << false << QString() << QStringLiteral("xdg_shell");
    QTest::newRow("KWin's Xwayland in DISPLAY")
        << true << QString() << QStringLiteral("xdg_shell");
    QTest::newRow("the user's QT_QPA_PLATFORM=xcb")
        << true << QStringLiteral("xcb") << QStringLiteral("xwayland");
}

void test_kwin_session::the_window_is_a_wayland_client() {
    QFETCH(bool, has_display);
    QFETCH(QString, user_platform);
    QFETCH(QString, shell);
    test_support::window_program program(has_display ? QProcessEnvironment::systemEnvironment()
                                                     : test_support::environment_without_x(),
                                         user_platform);
    const std::optional<test_support::kwin_window> window = kwin_window_of(program);
    QVERIFY2(window, program.process.readAllStandardError().constData());
    QCOMPARE(window->shell, shell);
    // Qt's X11 platform tells KWin 5 no desktop file; a Wayland window's app id is its own.
    const bool is_x11 = shell == QStringLiteral("xwayland");
    if (!is_x11) {
        QCOMPARE(window->desktop_file_name, QStringLiteral("io.github.mousecoords.MouseCoords"));
    }
    QCOMPARE(program.is_connected_to_x(), is_x11);
    QCOMPARE(close_window(program), QString());
}

void test_kwin_session::a_run_in_the_wayland_window_data() {
    QTest::addColumn<QPoint>("place");
    QTest::newRow("near the top-left corner") << QPoint(10, 12);
    QTest::newRow("near the bottom-right corner") << QPoint(1268, 709);
}

void test_kwin_session::a_run_in_the_wayland_window() {
    QFETCH(QPoint, place);
    QVERIFY(move_pointer(place));
    // With KWin's Xwayland in DISPLAY, as a desktop starts it.
    test_support::window_program program(QProcessEnvironment::systemEnvironment());
    const std::optional<test_support::kwin_window> window = kwin_window_of(program);
    QVERIFY2(window, program.process.readAllStandardError().constData());
    QCOMPARE(window->shell, QStringLiteral("xdg_shell"));

    // The window as a screen reader finds it.
    test_support::accessibility_tree tree;
    std::optional<test_support::accessibility_tree::node> app;
    QVERIFY2(test_support::wait_for([&] {
                 app = tree.application_of(program.process.processId());
                 return app.has_value();
             }),
             qPrintable(tree.error()));
    std::optional<test_support::accessibility_tree::node> count;
    QVERIFY2(test_support::wait_for([&] {
                 count = tree.find(*app, utf8("カウント回数:"), test_support::entry_roles());
                 return count.has_value();
             }),
             qPrintable(tree.error()));
    const auto interval =
        tree.find(*app, utf8("カウント時間（秒）:"), test_support::entry_roles());
    const auto output = tree.find(*app, utf8("出力:"), test_support::entry_roles());
    const auto start = tree.find(*app, utf8("開始"), test_support::button_roles());
    const auto stop = tree.find(*app, utf8("停止"), test_support::button_roles());
    QVERIFY2(interval && output && start && stop, qPrintable(tree.error()));

    // Focused as a click on it would focus it: KWin gives a new window no focus of its own
    // while the test's window has it.
    QVERIFY(test_support::wait_for([&] {
        const auto focused = kwin_window_of(program, test_support::window_action::activate);
        return focused && focused->is_active;
    }));
    // The count, Tab, the interval and Return, as a user types them.
    for (const unsigned key : {key_1, key_tab, key_0, key_return}) {
        QVERIFY2(hand_->press_key(key), "this KWin's fake input has no keyboard");
    }
    const QString expected = utf8("1回目: (%1, %2)\n").arg(place.x()).arg(place.y()) + finished;
    std::optional<QString> shown;
    QVERIFY2(test_support::wait_for([&] {
                 shown = tree.text(*output);
                 return shown == expected;
             }),
             qPrintable(shown.value_or(QStringLiteral("(no text)"))));

    // A long run, stopped with 停止 once it lists the point. 開始 comes back a moment after the
    // closing line, once the reader has given back what it took from KWin for the run.
    QVERIFY(tree.set_text(*count, QStringLiteral("1000000")));
    QVERIFY(tree.set_text(*interval, QStringLiteral("0.05")));
    QVERIFY(test_support::wait_for("開始 enabled again after the run",
                                   [&] { return tree.is_enabled(*start); }));
    QVERIFY(tree.press(*start));
    const QString first_line = utf8("1回目: (%1, %2)\n").arg(place.x()).arg(place.y());
    QVERIFY2(test_support::wait_for([&] {
                 shown = tree.text(*output);
                 return shown && shown->startsWith(first_line) && tree.is_enabled(*stop);
             }),
             qPrintable(shown.value_or(QStringLiteral("(no text)"))));
    QVERIFY(tree.press(*stop));
    QVERIFY2(test_support::wait_for([&] {
                 shown = tree.text(*output);
                 return shown && shown->endsWith(utf8("強制停止されました\n"));
             }),
             qPrintable(shown.value_or(QStringLiteral("(no text)"))));
    const QStringList lines = shown->split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (qsizetype k = 0; k + 1 < lines.size(); ++k) {
        QCOMPARE(lines[k], utf8("%1回目: (%2, %3)").arg(k + 1).arg(place.x()).arg(place.y()));
    }
    // The buttons change after the closing line is written, each on an event of its own.
    QVERIFY(test_support::wait_for([&] { return !tree.is_enabled(*stop); }));

    QVERIFY(!program.is_connected_to_x());
    QCOMPARE(close_window(program), QString());
}

void test_kwin_session::measure_for_the_benchmark() {
    if (qEnvironmentVariable("MOUSE_COORDS_KWIN_MEASURE") != QStringLiteral("1")) {
        QSKIP("set MOUSE_COORDS_KWIN_MEASURE=1 to print the figures");
    }
    root_->hide();
    QTest::qWait(200);
    const double baseline_before = cpu_seconds();
    idle_for(5000);
    std::printf("CPU over 5 s idle, no script, window hidden: %.3f ms\n",
                (cpu_seconds() - baseline_before) * 1e3);
    root_->show();

    wayland::kwin_pointer_reader reader;
    reader.read_position();

    test_support::print_reading_figures(
        reader, 1'000'000, [](int i) { return QPoint(100 + i % 2 * 900, 100 + i % 3 * 200); },
        [this](QPoint place) { hand_->move_to(place.x(), place.y()); });

    // The window's caret blinks while it has the focus; the idle figure is the reader's.
    root_->hide();
    QTest::qWait(200);
    const double cpu_before = cpu_seconds();
    idle_for(5000);
    std::printf("CPU over 5 s idle, script loaded, window hidden: %.3f ms\n",
                (cpu_seconds() - cpu_before) * 1e3);
    root_->show();
    reader.release();
}

int main(int argc, char* argv[]) {
    // Everything here must be the session the runner started, never the user's.
    if (qEnvironmentVariable("MOUSE_COORDS_KWIN_SESSION") != QStringLiteral("1")) {
        std::fprintf(stderr, "test_kwin_session: run it through tests/wayland/run_in_kwin.sh\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    test_kwin_session test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_kwin_session.moc"
