// The command while KWin dies and comes back, as Plasma's crash recovery restarts it: run by
// run_in_kwin.sh with MOUSE_COORDS_KWIN_BY_TEST=1, which gives this test a private bus and
// runtime folder and leaves the KWins to it. The command reads without any X server, so that
// it outlives each KWin.
#include <csignal>
#include <memory>
#include <optional>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include "kwin_fake_pointer.hpp"
#include "kwin_sink_caller.hpp"
#include "support/command_runner.hpp"
#include "support/utf8.hpp"
#include "support/wait_for.hpp"

namespace {

using test_support::utf8;

bool is_kwin_on_the_bus() {
    return QDBusConnection::sessionBus()
        .interface()
        ->isServiceRegistered(QStringLiteral("org.kde.KWin"))
        .value();
}

// One headless KWin on a Wayland socket of its own, ended with the object.
class kwin_instance {
public:
    explicit kwin_instance(const QString& socket)
        : socket_(socket) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("KWIN_WAYLAND_NO_PERMISSION_CHECKS"),
                           QStringLiteral("1"));
        environment.insert(QStringLiteral("KWIN_COMPOSE"), QStringLiteral("Q"));
        process_.setProcessEnvironment(environment);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.setStandardOutputFile(QProcess::nullDevice());
        process_.start(qEnvironmentVariable("MOUSE_COORDS_KWIN_BINARY"),
                       {QStringLiteral("--virtual"), QStringLiteral("--width=1280"),
                        QStringLiteral("--height=720"), QStringLiteral("--no-lockscreen"),
                        QStringLiteral("--socket"), socket});
    }
    ~kwin_instance() { crash(); }
    kwin_instance(const kwin_instance&) = delete;
    kwin_instance& operator=(const kwin_instance&) = delete;

    bool is_up() {
        return test_support::wait_for("KWin on the bus with its Wayland socket", [this] {
            return is_kwin_on_the_bus() &&
                   QFileInfo::exists(qEnvironmentVariable("XDG_RUNTIME_DIR") + QLatin1Char('/') +
                                     socket_);
        });
    }

    // Moves its pointer, with a connection of its own for this KWin.
    bool move_to(int x, int y) {
        try {
            qputenv("WAYLAND_DISPLAY", socket_.toUtf8());
            if (!hand_) {
                hand_ = std::make_unique<test_support::kwin_fake_pointer>();
            }
            hand_->move_to(x, y);
            return true;
        } catch (const std::exception& e) {
            qWarning("%s", e.what());
            return false;
        }
    }

    // Ends it as a crash does: nothing is cleaned up.
    void crash() {
        hand_.reset();
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished();
        }
    }

private:
    QString socket_;
    QProcess process_;
    std::unique_ptr<test_support::kwin_fake_pointer> hand_;
};

// The command's environment in the session: Wayland, KDE, and no X server at all.
QProcessEnvironment plasma_without_x(const QString& socket) {
    QProcessEnvironment environment = test_support::environment_without_x();
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), socket);
    environment.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("KDE"));
    return environment;
}

} // namespace

class test_kwin_restart : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void a_restarted_kwin_is_read_on();
    void a_kwin_that_stays_away_ends_the_run_with_the_failure();
    // Last: it ends the session's bus.
    void a_lost_bus_ends_the_run_with_the_failure();
};

void test_kwin_restart::initTestCase() {
    if (qEnvironmentVariableIsEmpty("MOUSE_COORDS_KWIN_BINARY")) {
        QSKIP("run through run_in_kwin.sh with MOUSE_COORDS_KWIN_BY_TEST=1");
    }
}

void test_kwin_restart::a_restarted_kwin_is_read_on() {
    auto first = std::make_unique<kwin_instance>(QStringLiteral("mouse-coords-kwin-a"));
    QVERIFY(first->is_up());
    test_support::running_command command({utf8("-c1000000"), utf8("-i0.05"), utf8("-fplain")},
                                          plasma_without_x(QStringLiteral("mouse-coords-kwin-a")));
    QVERIFY(test_support::wait_for([&] {
        return first->move_to(150, 400) && command.output_so_far().endsWith(utf8("150 400\n"));
    }));

    first->crash();
    QVERIFY(test_support::wait_for([] { return !is_kwin_on_the_bus(); }));
    kwin_instance second(QStringLiteral("mouse-coords-kwin-b"));
    QVERIFY(second.is_up());

    // The run goes on with the new KWin's positions; the old position never comes back.
    const qsizetype before = command.output_so_far().size();
    QVERIFY(test_support::wait_for([&] {
        return !command.is_running() ||
               (second.move_to(1100, 650) && command.output_so_far().endsWith(utf8("1100 650\n")));
    }));
    QVERIFY(command.is_running());
    const QStringList after = command.output_so_far().mid(before).split(u'\n', Qt::SkipEmptyParts);
    QVERIFY2(!after.contains(utf8("150 400")), qPrintable(after.join(u',')));

    // The new KWin's connection is the one trusted now, and no other: another program's
    // call, with two numbers or in the script's own form, is refused and moves nothing, and
    // the new KWin's next move is read.
    std::optional<test_support::kwin_sink> sink;
    QVERIFY(test_support::wait_for([&] {
        sink = test_support::kwin_sink_of(command.pid());
        return sink.has_value();
    }));
    const QString the_output = QStringLiteral("[[0,0,1280,720]]");
    for (const QVariantList& arguments :
         {QVariantList{1111, 666}, QVariantList{1111, 666, the_output}}) {
        QCOMPARE(test_support::call_as_another_program(*sink, arguments).type(),
                 QDBusMessage::ErrorMessage);
    }
    const qsizetype forged_at = command.output_so_far().lastIndexOf(u'\n') + 1;
    QVERIFY(test_support::wait_for(
        [&] { return command.output_so_far().mid(forged_at).count(u'\n') >= 3; }));
    const QStringList since_forged =
        command.output_so_far().mid(forged_at).split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(since_forged.count(utf8("1100 650")), since_forged.size());
    QVERIFY(test_support::wait_for([&] {
        return !command.is_running() ||
               (second.move_to(700, 300) && command.output_so_far().endsWith(utf8("700 300\n")));
    }));
    QVERIFY(command.is_running());
    QVERIFY(command.send(SIGINT));
    const test_support::finished_command ended = command.finish();
    QCOMPARE(ended.errors, utf8("強制停止されました\n"));
    QCOMPARE(ended.status, 128 + SIGINT);
}

void test_kwin_restart::a_kwin_that_stays_away_ends_the_run_with_the_failure() {
    kwin_instance kwin(QStringLiteral("mouse-coords-kwin-c"));
    QVERIFY(kwin.is_up());
    test_support::running_command command({utf8("-c1000000"), utf8("-i0.05"), utf8("-fplain")},
                                          plasma_without_x(QStringLiteral("mouse-coords-kwin-c")));
    QVERIFY(test_support::wait_for([&] {
        return kwin.move_to(300, 200) && command.output_so_far().endsWith(utf8("300 200\n"));
    }));

    kwin.crash();

    // Within the interval and the few seconds a reading waits for KWin to come back.
    QVERIFY(test_support::wait_for([&] { return !command.is_running(); }, 10000));
    const test_support::finished_command ended = command.finish();
    QCOMPARE(ended.status, 1);
    QVERIFY2(ended.errors.startsWith(utf8("エラーが発生しました: KWin")),
             qPrintable(ended.errors));
    QVERIFY(ended.output.endsWith(utf8("300 200\n")));
}

void test_kwin_restart::a_lost_bus_ends_the_run_with_the_failure() {
    const auto bus_pid = static_cast<pid_t>(qEnvironmentVariableIntValue("MOUSE_COORDS_BUS_PID"));
    if (bus_pid <= 0) {
        QSKIP("the runner names no bus of the session's");
    }
    kwin_instance kwin(QStringLiteral("mouse-coords-kwin-d"));
    QVERIFY(kwin.is_up());
    test_support::running_command command({utf8("-c1000000"), utf8("-i0.05"), utf8("-fplain")},
                                          plasma_without_x(QStringLiteral("mouse-coords-kwin-d")));
    QVERIFY(test_support::wait_for([&] {
        return kwin.move_to(500, 100) && command.output_so_far().endsWith(utf8("500 100\n"));
    }));

    // KWin's moves reach the command over the bus alone.
    QCOMPARE(::kill(bus_pid, SIGKILL), 0);

    QVERIFY(test_support::wait_for([&] { return !command.is_running(); }, 10000));
    const test_support::finished_command ended = command.finish();
    QCOMPARE(ended.status, 1);
    QCOMPARE(ended.errors, utf8("エラーが発生しました: セッションバスとの接続が切れました\n"));
}

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    test_kwin_restart test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_kwin_restart.moc"
