#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTest>

#include "support/private_display.hpp"
#include "support/x_test_client.hpp"

namespace {

const QString program = QStringLiteral(MOUSE_COORDS_BINARY);

QByteArray
xdotool(const QStringList& arguments,
        const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("xdotool"), arguments);
    if (!process.waitForFinished(15000) || process.exitCode() != 0) {
        return {};
    }
    return process.readAllStandardOutput().trimmed();
}

bool has_thread_named(qint64 pid, const QByteArray& name) {
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name) {
            return true;
        }
    }
    return false;
}

} // namespace

class test_app : public QObject {
    Q_OBJECT

private slots:
    void without_a_display_it_reports_and_fails_data();
    void without_a_display_it_reports_and_fails();
    void closing_the_window_ends_the_program_at_once_data();
    void closing_the_window_ends_the_program_at_once();
    void losing_the_x_server_mid_run_ends_the_program();
};

void test_app::without_a_display_it_reports_and_fails_data() {
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("report_part");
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
    if (!display.isEmpty()) {
        environment.insert(QStringLiteral("DISPLAY"), display);
    }
    QProcess process;
    process.setProcessEnvironment(environment);

    process.start(program, {});

    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY(process.exitCode() != 0);
    const QString report = QString::fromUtf8(process.readAllStandardError());
    QCOMPARE(report.count(QLatin1Char('\n')), 1);
    QVERIFY2(report.contains(report_part), qPrintable(report));
}

void test_app::closing_the_window_ends_the_program_at_once_data() {
    QTest::addColumn<QString>("count");
    QTest::addColumn<QString>("interval");
    QTest::newRow("idle") << QString() << QString();
    QTest::newRow("in an hour-long sleep") << QStringLiteral("1") << QStringLiteral("3600");
    QTest::newRow("in a run without pauses") << QStringLiteral("100000000") << QStringLiteral("0");
}

void test_app::closing_the_window_ends_the_program_at_once() {
    QFETCH(QString, count);
    QFETCH(QString, interval);
    QProcess process;
    process.start(program, {});
    QVERIFY(process.waitForStarted());
    const QByteArray window =
        xdotool({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--pid"),
                 QString::number(process.processId()), QStringLiteral("--name"),
                 QStringLiteral("マウス座標")});
    QVERIFY(!window.isEmpty());

    if (!count.isEmpty()) {
        xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"),
                 QString::fromLatin1(window)});
        xdotool({QStringLiteral("type"), count});
        xdotool({QStringLiteral("key"), QStringLiteral("Tab")});
        xdotool({QStringLiteral("type"), interval});
        xdotool({QStringLiteral("key"), QStringLiteral("Return")});
        QTRY_VERIFY_WITH_TIMEOUT(has_thread_named(process.processId(), "sampler"), 10000);
    }
    QElapsedTimer since_close;
    test_support::x_test_client().request_close(window.toUInt());
    since_close.start();

    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    qInfo("ended %lld ms after the close request", since_close.elapsed());
}

void test_app::losing_the_x_server_mid_run_ends_the_program() {
    test_support::xvfb_server server;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QString::fromStdString(server.name()));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, {});
    QVERIFY(process.waitForStarted());
    const QByteArray window =
        xdotool({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--pid"),
                 QString::number(process.processId()), QStringLiteral("--name"),
                 QStringLiteral("マウス座標")},
                environment);
    QVERIFY(!window.isEmpty());
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::fromLatin1(window)},
            environment);
    xdotool({QStringLiteral("type"), QStringLiteral("100000000")}, environment);
    xdotool({QStringLiteral("key"), QStringLiteral("Tab")}, environment);
    xdotool({QStringLiteral("type"), QStringLiteral("0")}, environment);
    xdotool({QStringLiteral("key"), QStringLiteral("Return")}, environment);
    QTRY_VERIFY_WITH_TIMEOUT(has_thread_named(process.processId(), "sampler"), 10000);

    server.kill_now();

    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY(process.exitCode() != 0);
    const QByteArray report = process.readAllStandardError();
    QVERIFY(!report.isEmpty());
    QVERIFY2(!report.contains("Sanitizer"), report.constData());
    qInfo("exit status %d: %s", process.exitCode(), report.trimmed().constData());
}

MOUSE_COORDS_X11_TEST_MAIN(test_app, QCoreApplication)
#include "test_app.moc"
