// The window's program in a real mutter or GNOME Shell session, started as a desktop starts it
// The window's program in a real mutter or GNOME Shell session, started as a desktop starts it
// and driven as a screen reader's user drives it, and the command beside it. Run inside
// run_in_mutter.sh or run_in_gnome_shell.sh; skipped anywhere else. The test itself connects to no
// X server before the program has: in a session whose Xwayland starts on demand, only the program
// can start it.
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTest>
#include <QVariantMap>

#include "mutter_remote_pointer.hpp"
#include "support/accessibility_tree.hpp"
#include "support/bus_call.hpp"
#include "support/command_runner.hpp"
#include "support/process_tree.hpp"
#include "support/seen_while.hpp"
#include "support/utf8.hpp"
#include "support/wait_for.hpp"
#include "support/window_program.hpp"

using test_support::accessibility_tree;
using namespace test_support::mutter;

namespace {

using test_support::utf8;

constexpr std::uint32_t alt_l = 0xffe9;   // XK_Alt_L
constexpr std::uint32_t f4 = 0xffc1;      // XK_F4
constexpr std::uint32_t shift_l = 0xffe1; // XK_Shift_L

// Debian's qt6-wayland installs Qt's GNOME title bar under this name (6.8 and 6.11); Debian
// 12's Qt 6.4 has none.
bool is_adwaita_installed() {
    return QFileInfo::exists(QLibraryInfo::path(QLibraryInfo::PluginsPath) +
                             QStringLiteral("/wayland-decoration-client/libadwaita.so"));
}

// Whether the session has an Xwayland process: run_in_mutter.sh starts every process of the
// session below MOUSE_COORDS_SESSION_ROOT.
bool has_xwayland() {
    return test_support::has_process_below(
        qEnvironmentVariableIntValue("MOUSE_COORDS_SESSION_ROOT"), "Xwayland");
}

// The exit status of x_window_probe.cpp asked MODE of the process's X11 window, or nothing when
// the X server doesn't answer within seconds.
std::optional<int> ask_x_window_probe(const char* mode, qint64 pid) {
    QProcess probe;
    probe.start(QStringLiteral(MOUSE_COORDS_X_WINDOW_PROBE),
                {QString::fromLatin1(mode), QString::number(pid)});
    if (!probe.waitForFinished(5000) || probe.exitStatus() != QProcess::NormalExit) {
        probe.kill();
        probe.waitForFinished(1000);
        return std::nullopt;
    }
    return probe.exitCode();
}

// Whether mutter follows the user-time window that Qt makes at an X11 window's first key or
// button press and destroys with the window; nothing while the window has none, or when the X
// server doesn't answer within seconds. mutter asks for that window's changes outside any trap
// of X errors, as soon as it reads of it, and mutter and GNOME Shell end on the BadWindow when
// the window is gone by then: an X11 window closed with Alt+F4 before it had a key press made
// the window at the Alt, just before its end.
std::optional<bool> is_user_time_window_followed(qint64 pid) {
    const std::optional<int> status = ask_x_window_probe("user-time", pid);
    if (!status || *status == 2) {
        return std::nullopt;
    }
    return *status == 0;
}

bool is_gnome_shell() {
    return QDBusConnection::sessionBus()
        .interface()
        ->isServiceRegistered(QStringLiteral("org.gnome.Shell"))
        .value();
}

// Whether GNOME Shell shows its overview, and its leaving it as its user leaves it.
bool is_overview_shown() {
    return bus_property(QStringLiteral("org.gnome.Shell"), QStringLiteral("/org/gnome/Shell"),
                        QStringLiteral("org.gnome.Shell"), QStringLiteral("OverviewActive"))
        .toBool();
}

void leave_overview() {
    bus_call(QStringLiteral("org.gnome.Shell"), QStringLiteral("/org/gnome/Shell"),
             QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"),
             {QStringLiteral("org.gnome.Shell"), QStringLiteral("OverviewActive"),
              QVariant::fromValue(QDBusVariant(false))});
}

// What GNOME Shell says of its windows (org.gnome.Shell.Introspect), which it tells only a
// caller that owns the name of GNOME's desktop portal: a connection of the test's own holds it.
class shell_windows {
public:
    shell_windows() {
        bus_ = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name_);
        is_allowed_ =
            bus_.registerService(QStringLiteral("org.freedesktop.impl.portal.desktop.gnome"));
    }
    ~shell_windows() { QDBusConnection::disconnectFromBus(name_); }
    shell_windows(const shell_windows&) = delete;
    shell_windows& operator=(const shell_windows&) = delete;

    struct window {
        QString title;
        bool is_wayland = false; // META_WINDOW_CLIENT_TYPE_WAYLAND rather than _X11
        bool has_focus = false;
    };

    // The window of that title, or nothing while GNOME Shell shows none.
    [[nodiscard]] std::optional<window> find(const QString& title) const {
        std::optional<window> found;
        for (const window& shown : list()) {
            if (shown.title == title) {
                found = shown;
            }
        }
        return found;
    }

    // Every window GNOME Shell lists and which has the focus, and whether its overview shows,
    // for a failure's message.
    [[nodiscard]] QString describe() const {
        QStringList windows;
        for (const window& shown : list()) {
            windows.append(
                QStringLiteral("\"%1\" (%2%3)")
                    .arg(shown.title,
                         shown.is_wayland ? QStringLiteral("Wayland") : QStringLiteral("X11"),
                         shown.has_focus ? QStringLiteral(", focused") : QString()));
        }
        return QStringLiteral("GNOME Shell's windows: %1; its overview %2")
            .arg(windows.isEmpty() ? QStringLiteral("none") : windows.join(QStringLiteral(", ")),
                 is_overview_shown() ? QStringLiteral("shown") : QStringLiteral("not shown"));
    }

private:
    [[nodiscard]] std::vector<window> list() const {
        if (!is_allowed_) {
            return {};
        }
        const QDBusMessage reply = test_support::bus_call(
            bus_, QDBusMessage::createMethodCall(QStringLiteral("org.gnome.Shell.Introspect"),
                                                 QStringLiteral("/org/gnome/Shell/Introspect"),
                                                 QStringLiteral("org.gnome.Shell.Introspect"),
                                                 QStringLiteral("GetWindows")));
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            return {};
        }
        const auto windows = qvariant_cast<QDBusArgument>(reply.arguments().constFirst());
        std::vector<window> found;
        windows.beginMap();
        while (!windows.atEnd()) {
            quint64 id = 0;
            QVariantMap properties;
            windows.beginMapEntry();
            windows >> id >> properties;
            windows.endMapEntry();
            found.push_back({properties.value(QStringLiteral("title")).toString(),
                             properties.value(QStringLiteral("client-type")).toUInt() == 0,
                             properties.value(QStringLiteral("has-focus")).toBool()});
        }
        windows.endMap();
        return found;
    }

    QString name_ = QStringLiteral("shell-introspection");
    QDBusConnection bus_{QString()};
    bool is_allowed_ = false;
};

// The window's program as the session's desktop starts it: GNOME's name in
// XDG_CURRENT_DESKTOP, which run_in_mutter.sh's bare mutter doesn't set by itself, and its
// controls on the session's accessibility bus.
class gnome_window : public test_support::window_program {
public:
    gnome_window(const QProcessEnvironment& environment, const QString& user_platform)
        : window_program(for_gnome(environment), user_platform) {}

    // Waits until its window shows on the accessibility bus; false when the program ended
    // first or the window never showed.
    bool find_window() {
        if (!process.waitForStarted()) {
            return false;
        }
        const bool is_found = test_support::wait_for("window of the program's on the bus", [&] {
            if (process.state() == QProcess::NotRunning) {
                return true;
            }
            application = tree.application_of(process.processId());
            if (!application) {
                return false;
            }
            // Qt gives a window of plain widgets the role of a client area.
            frame = tree.find(
                *application, utf8("マウス座標取得プログラム"),
                {QStringLiteral("frame"), QStringLiteral("window"), QStringLiteral("filler")});
            return frame && tree.is_shown(*frame);
        });
        return is_found && process.state() != QProcess::NotRunning;
    }

    std::optional<accessibility_tree::node> control(const char* name, bool is_button) {
        return tree.find(*application, utf8(name),
                         is_button ? test_support::button_roles() : test_support::entry_roles());
    }

    accessibility_tree tree;
    std::optional<accessibility_tree::node> application;
    std::optional<accessibility_tree::node> frame;

private:
    static QProcessEnvironment for_gnome(QProcessEnvironment environment) {
        environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("GNOME"));
        environment.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
        environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"),
                           QStringLiteral("1"));
        environment.remove(QStringLiteral("NO_AT_BRIDGE"));
        return environment;
    }
};

} // namespace

class test_gnome_window : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void the_command_reads_the_true_point_and_starts_no_xwayland();
    void the_window_is_wayland_where_gnome_title_bars_are_installed_data();
    void the_window_is_wayland_where_gnome_title_bars_are_installed();
    void a_run_reads_the_pointer_and_stop_ends_it();
    void cleanupTestCase();

private:
    // Closes the window as its user does, with Alt+F4 on the focused window, and waits for the
    // program to end.
    bool close(gnome_window& program);
    // Presses a key into the focused X11 window until mutter follows the user-time window that
    // Qt makes at its first key: closed at the Alt of its first Alt+F4, the window would take
    // that one with it while mutter was learning of it (is_user_time_window_followed).
    bool let_mutter_follow_user_time(const gnome_window& program);

    remote_pointer pointer_;
    bool is_x11_on_demand_ = false;
};

void test_gnome_window::initTestCase() {
    const QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    if (bus == nullptr || !bus->isServiceRegistered(mutter_screen_cast).value()) {
        QSKIP("not in a mutter session: run through tests/wayland/run_in_mutter.sh");
    }
    is_x11_on_demand_ = qEnvironmentVariable("MOUSE_COORDS_MUTTER_X11") == u"on-demand";
    if (is_x11_on_demand_) {
        // Nothing of the session's own, nor the test, has asked for an X server yet.
        QVERIFY2(!has_xwayland(), "Xwayland runs before any X11 client came");
    }
    QVERIFY2(pointer_.start(), qPrintable(pointer_.error()));
}

void test_gnome_window::cleanupTestCase() {
    if (!pointer_.monitors().empty()) {
        QVERIFY2(pointer_.stop(), qPrintable(pointer_.error()));
    }
}

bool test_gnome_window::close(gnome_window& program) {
    // GNOME Shell may still show an overview, where no window has the focus: it is left as its
    // user leaves it, before any key, which the overview would take. GNOME Shell then focuses
    // the window itself, as mutter alone does once it has mapped it, if a moment after it lists
    // it; not an X11 window that the program had mapped before mutter managed it, as the first
    // client of an Xwayland started on demand may: mutter takes it for a window of an earlier
    // session and gives it no focus. An X11 window is activated as a taskbar does. The switcher
    // (Alt+Tab) is no way to hurry it: GNOME Shell 51's, opened from the remote desktop's
    // keyboard, left the window without a key or a close request for good. GNOME Shell, drawing
    // in software on a busy machine, may take many seconds to leave its overview.
    if (is_gnome_shell()) {
        const shell_windows shell;
        if (!test_support::wait_for(
                "window focused out of GNOME Shell's overview",
                [&] {
                    if (is_overview_shown()) {
                        leave_overview();
                    } else if (const auto shown = shell.find(utf8("マウス座標取得プログラム"))) {
                        if (shown->has_focus) {
                            return true;
                        }
                        if (!shown->is_wayland) {
                            (void)ask_x_window_probe("activate", program.process.processId());
                        }
                    }
                    QTest::qWait(500);
                    return false;
                },
                30000)) {
            qWarning("%s; the program's errors: %s", qPrintable(shell.describe()),
                     program.process.readAllStandardError().constData());
            return false;
        }
    }
    if (program.is_connected_to_x() && !let_mutter_follow_user_time(program)) {
        return false;
    }
    const bool has_ended = test_support::wait_for("program's end after Alt+F4", [&] {
        return (pointer_.press_keys({alt_l, f4}) && program.process.waitForFinished(1000)) ||
               program.process.state() == QProcess::NotRunning;
    });
    if (!has_ended) {
        // Where the keys may have gone instead, and what the program said meanwhile.
        const QString focus =
            is_gnome_shell() ? shell_windows().describe() : QStringLiteral("mutter");
        qWarning(
            "still running after Alt+F4 (%s; keys: %s); its errors: %s", qPrintable(focus),
            qPrintable(pointer_.error().isEmpty() ? QStringLiteral("taken") : pointer_.error()),
            program.process.readAllStandardError().constData());
    }
    return has_ended;
}

void test_gnome_window::the_command_reads_the_true_point_and_starts_no_xwayland() {
    // Where the session starts Xwayland on demand, an Xwayland that ran at any moment of the
    // runs was the command's. As a terminal of the session has it, with DISPLAY naming mutter's
    // Xwayland. The move may land after its call has returned: the pointer is moved again until
    // a reading finds it there.
    std::optional<position> place;
    test_support::finished_command command;
    bool is_read = false;
    const bool is_started = test_support::is_seen_while(
        [this] { return is_x11_on_demand_ && has_xwayland(); },
        [&] {
            is_read = test_support::wait_for(
                [&] {
                    place = pointer_.move(0, 333, 222);
                    command = test_support::run_command({utf8("-f"), utf8("plain")},
                                                        QProcessEnvironment::systemEnvironment());
                    return place &&
                           command.output == QStringLiteral("%1 %2\n").arg(place->x).arg(place->y);
                },
                30000);
        });

    QVERIFY2(place, qPrintable(pointer_.error()));
    QVERIFY2(is_read, qPrintable(command.output + command.errors));
    QCOMPARE(command.errors, QString());
    QCOMPARE(command.status, 0);
    QVERIFY2(!is_started, "the command started mutter's Xwayland");
}

bool test_gnome_window::let_mutter_follow_user_time(const gnome_window& program) {
    return test_support::wait_for("mutter's following the window's user-time window", [&] {
        if (const std::optional<bool> is_followed =
                is_user_time_window_followed(program.process.processId())) {
            return *is_followed;
        }
        // The key goes to the focused window, which mutter alone may not have made it (close).
        (void)ask_x_window_probe("activate", program.process.processId());
        (void)pointer_.press_keys({shift_l});
        QTest::qWait(200);
        return false;
    });
}

void test_gnome_window::the_window_is_wayland_where_gnome_title_bars_are_installed_data() {
    QTest::addColumn<bool>("has_display");
    QTest::addColumn<QString>("user_platform");
    QTest::addColumn<bool>("is_x11");
    const bool has_adwaita = is_adwaita_installed();
    QTest::newRow("the session's Xwayland in DISPLAY") << true << QString() << !has_adwaita;
    QTest::newRow("no DISPLAY") << false << QString() << false;
    QTest::newRow("the user's QT_QPA_PLATFORM=wayland")
        << true << QStringLiteral("wayland") << false;
    QTest::newRow("the user's QT_QPA_PLATFORM=xcb") << true << QStringLiteral("xcb") << true;
}

void test_gnome_window::the_window_is_wayland_where_gnome_title_bars_are_installed() {
    QFETCH(bool, has_display);
    QFETCH(QString, user_platform);
    QFETCH(bool, is_x11);
    if (is_x11_on_demand_ && has_xwayland()) {
        QSKIP("an earlier row has started Xwayland: each row has a session of its own");
    }
    gnome_window program(has_display ? QProcessEnvironment::systemEnvironment()
                                     : test_support::environment_without_x(),
                         user_platform);
    QVERIFY2(program.find_window(),
             qPrintable(program.tree.error() + QLatin1Char('\n') +
                        QString::fromUtf8(program.process.readAllStandardError())));
    // A window shown without an X connection is a Wayland client's.
    QCOMPARE(program.is_connected_to_x(), is_x11);
    if (is_gnome_shell()) {
        const shell_windows shell;
        std::optional<shell_windows::window> shown;
        QVERIFY(test_support::wait_for([&] {
            shown = shell.find(utf8("マウス座標取得プログラム"));
            return shown.has_value();
        }));
        QCOMPARE(shown->is_wayland, !is_x11);
    }
    if (is_x11_on_demand_) {
        QCOMPARE(has_xwayland(), is_x11);
    }
    QVERIFY(close(program));
    QCOMPARE(program.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.process.exitCode(), 0);
}

void test_gnome_window::a_run_reads_the_pointer_and_stop_ends_it() {
    // Off the window, which opens in the middle: XWayland's window can't see the pointer
    // there, and the compositor's reader reads it for either kind of window.
    const std::optional<position> place = pointer_.move(0, 100, 650);
    QVERIFY2(place, qPrintable(pointer_.error()));
    gnome_window program(QProcessEnvironment::systemEnvironment(), QString());
    QVERIFY2(program.find_window(),
             qPrintable(program.tree.error() + QLatin1Char('\n') +
                        QString::fromUtf8(program.process.readAllStandardError())));
    const auto count = program.control("カウント回数:", false);
    const auto interval = program.control("カウント時間（秒）:", false);
    const auto output = program.control("出力:", false);
    const auto start = program.control("開始", true);
    const auto stop = program.control("停止", true);
    QVERIFY2(count && interval && output && start && stop, qPrintable(program.tree.error()));

    const QString expected =
        utf8("1回目: (%1, %2)\n2回目: (%1, %2)\nプログラムは正常に終了しました")
            .arg(place->x)
            .arg(place->y);
    // The move may land after its call has returned: the pointer is moved again until a run
    // finds it there.
    QString seen;
    QVERIFY2(test_support::wait_for(
                 [&] {
                     if (!pointer_.move(0, 100, 650) ||
                         !program.tree.set_text(*count, QStringLiteral("2")) ||
                         !program.tree.set_text(*interval, QStringLiteral("0.1")) ||
                         !program.tree.press(*start)) {
                         return false;
                     }
                     test_support::wait_for([&] {
                         seen = program.tree.text(*output).value_or(QString()).trimmed();
                         return seen.endsWith(utf8("プログラムは正常に終了しました"));
                     });
                     return seen == expected;
                 },
                 30000),
             qPrintable(seen));

    QVERIFY(program.tree.set_text(*count, QStringLiteral("1000")));
    QVERIFY(program.tree.set_text(*interval, QStringLiteral("0.2")));
    QVERIFY(test_support::wait_for([&] { return program.tree.is_enabled(*start); }));
    QVERIFY(program.tree.press(*start));
    // The run clears the output as it starts, on the window's own thread.
    const QString first = utf8("1回目: (%1, %2)").arg(place->x).arg(place->y);
    QVERIFY2(test_support::wait_for([&] {
                 seen = program.tree.text(*output).value_or(QString());
                 return program.tree.is_enabled(*stop) && seen.startsWith(first) &&
                        !seen.contains(utf8("プログラムは正常に終了しました"));
             }),
             qPrintable(seen));
    QVERIFY(program.tree.press(*stop));
    QVERIFY2(test_support::wait_for([&] {
                 seen = program.tree.text(*output).value_or(QString()).trimmed();
                 return seen.endsWith(utf8("強制停止されました"));
             }),
             qPrintable(seen));
    QVERIFY(test_support::wait_for([&] { return !program.tree.is_enabled(*stop); }));

    QVERIFY(close(program));
    QCOMPARE(program.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.process.exitCode(), 0);
}

QTEST_GUILESS_MAIN(test_gnome_window)
#include "test_gnome_window.moc"
