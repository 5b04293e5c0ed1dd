#include <fstream>
#include <string>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>

#include "support/private_display.hpp"
#include "support/run_tool.hpp"
#include "support/thread_names.hpp"
#include "support/wait_for.hpp"
#include "support/x_test_client.hpp"

namespace {

const QString program = QStringLiteral(MOUSE_COORDS_BINARY);

// The program as a process of its own, driven through its window as a user would.
class launched_program {
public:
    // The environment is kept as well as handed to the process, so that each later xdotool call
    // looks for the window on the same display as the program.
    explicit launched_program(
        const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
        : environment_(environment) {
        process.setProcessEnvironment(environment);
        process.start(program, {});
    }

    // Waits for the window to be mapped; true when it was.
    bool find_window() {
        // The process id is 0 until the process has started, and the search below goes by that id.
        if (!process.waitForStarted()) {
            return false;
        }
        // --onlyvisible: a window that exists but isn't mapped yet can't take the focus.
        return xdotool({QStringLiteral("search"), QStringLiteral("--sync"),
                        QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                        QString::number(process.processId()), QStringLiteral("--name"),
                        QStringLiteral("マウス座標")},
                       &window) &&
               !window.isEmpty();
    }

    // Types both fields, presses Return, and waits until the sampling thread runs.
    bool start_run(const QString& count, const QString& interval) {
        const bool is_typed = xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"),
                                       QString::fromLatin1(window)}) &&
                              xdotool({QStringLiteral("type"), count}) &&
                              xdotool({QStringLiteral("key"), QStringLiteral("Tab")}) &&
                              xdotool({QStringLiteral("type"), interval}) &&
                              xdotool({QStringLiteral("key"), QStringLiteral("Return")});
        const bool is_sampling =
            is_typed && test_support::wait_for("program's sampling thread", [this] {
                return test_support::has_thread_named(process.processId(), "sampler");
            });
        if (!is_sampling) {
            // What the program said, a sanitizer's report among it, tells why.
            qWarning("no run started; the program wrote: %s",
                     process.readAllStandardError().constData());
        }
        return is_sampling;
    }

    QProcess process;
    // The id in decimal digits as xdotool prints it, empty until find_window succeeds; it goes
    // back to xdotool as text and to the X client as a number.
    QByteArray window;

private:
    // Runs xdotool with the arguments; true when it succeeded. Its output goes to *output.
    [[nodiscard]] bool xdotool(const QStringList& arguments, QByteArray* output = nullptr) const {
        test_support::tool_options options;
        options.timeout_ms = 15000;
        options.environment = environment_;
        const test_support::tool_result result =
            test_support::run_tool(QStringLiteral("xdotool"), arguments, options);
        if (output != nullptr) {
            *output = result.output.trimmed();
        }
        return result.has_succeeded();
    }

    QProcessEnvironment environment_;
};

} // namespace

class test_app : public QObject {
    Q_OBJECT

private slots:
    void without_a_display_it_reports_and_fails_data();
    void without_a_display_it_reports_and_fails();
    void the_window_keeps_the_commands_name_and_japanese_menus();
    void closing_the_window_ends_the_program_at_once_data();
    void closing_the_window_ends_the_program_at_once();
    void losing_the_x_server_mid_run_ends_the_program();
};

void test_app::without_a_display_it_reports_and_fails_data() {
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("report_part");
    // The null display means that DISPLAY stays unset. The second column is what the report has to
    // name: the variable, or the display in quotes.
    QTest::newRow("DISPLAY unset") << QString() << QStringLiteral("DISPLAY");
    QTest::newRow("no server at the display")
        << QStringLiteral(":9999") << QStringLiteral("\":9999\"");
}

void test_app::without_a_display_it_reports_and_fails() {
    QFETCH(QString, display);
    QFETCH(QString, report_part);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    // In a Wayland session the window would open as a Wayland one instead.
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    if (!display.isEmpty()) {
        environment.insert(QStringLiteral("DISPLAY"), display);
    }
    QProcess process;
    process.setProcessEnvironment(environment);

    process.start(program, {});

    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1);
    const QString report = QString::fromUtf8(process.readAllStandardError());
    QCOMPARE(report.count(QLatin1Char('\n')), 1);
    QVERIFY2(report.contains(report_part), qPrintable(report));
}

void test_app::the_window_keeps_the_commands_name_and_japanese_menus() {
    launched_program program;
    QVERIFY(program.find_window());

    // An X11 desktop knows the window by its class, which Qt names after the program: the
    // command, whose name the desktop file gives as StartupWMClass, not the program it hands
    // over to.
    QStringList names;
    for (const std::string& name :
         test_support::x_test_client().window_class(program.window.toUInt())) {
        names << QString::fromStdString(name);
    }
    QCOMPARE(names, (QStringList{QStringLiteral("mouse-coords"), QStringLiteral("mouse-coords")}));
    // Qt maps the catalogue it has loaded, whatever the session's language; that it makes the
    // edit menus Japanese, test_main_window shows.
    std::ifstream maps("/proc/" + std::to_string(program.process.processId()) + "/maps");
    bool is_catalogue_mapped = false;
    for (std::string line; std::getline(maps, line);) {
        is_catalogue_mapped = is_catalogue_mapped || line.ends_with("/qtbase_ja.qm");
    }
    QVERIFY2(is_catalogue_mapped, "Qt's Japanese catalogue isn't loaded");
}

void test_app::closing_the_window_ends_the_program_at_once_data() {
    QTest::addColumn<QString>("count");
    QTest::addColumn<QString>("interval");
    // An empty count means that no run is started before the window is closed.
    QTest::newRow("idle") << QString() << QString();
    QTest::newRow("in an hour-long sleep") << QStringLiteral("1") << QStringLiteral("3600");
    QTest::newRow("in a run without pauses") << QStringLiteral("100000000") << QStringLiteral("0");
}

void test_app::closing_the_window_ends_the_program_at_once() {
    QFETCH(QString, count);
    QFETCH(QString, interval);
    launched_program program;
    QVERIFY(program.find_window());
    if (!count.isEmpty()) {
        // This returns only once the sampling thread exists, so the close request below meets a
        // run under way.
        QVERIFY(program.start_run(count, interval));
    }

    QElapsedTimer since_close;
    test_support::x_test_client().request_close(program.window.toUInt());
    since_close.start();

    // Ten seconds is far less than the 3600 of the sleeping row, so a program that sat out its
    // interval before ending fails here.
    QVERIFY(program.process.waitForFinished(10000));
    QCOMPARE(program.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.process.exitCode(), 0);
    qInfo("ended %lld ms after the close request", since_close.elapsed());
}

void test_app::losing_the_x_server_mid_run_ends_the_program() {
    // This test kills its server, so it takes one of its own. Both the program and xdotool reach
    // it through the DISPLAY set below.
    test_support::xvfb_server server;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QString::fromStdString(server.name()));
    launched_program program(environment);
    QVERIFY(program.find_window());
    QVERIFY(program.start_run(QStringLiteral("100000000"), QStringLiteral("0")));

    server.kill_now();

    QVERIFY(program.process.waitForFinished(10000));
    QCOMPARE(program.process.exitStatus(), QProcess::NormalExit);
    QVERIFY(program.process.exitCode() != 0);
    const QByteArray report = program.process.readAllStandardError();
    QVERIFY(!report.isEmpty());
    // A sanitizer report also goes to standard error and gives a non-zero exit code, so the checks
    // above would accept it as the expected failure.
    QVERIFY2(!report.contains("Sanitizer"), report.constData());
    qInfo("exit status %d: %s", program.process.exitCode(), report.trimmed().constData());
}

MOUSE_COORDS_X11_TEST_MAIN(test_app, QCoreApplication)
#include "test_app.moc"
