#include <csignal>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

#include "sampling/sampling_run.hpp"
#include "support/held_sleep.hpp"
#include "support/scripted_reader.hpp"
#include "support/utf8.hpp"
#include "support/wait_for.hpp"
#include "support/worker_census.hpp"
#include "terminal/terminal_face.hpp"

using sampling::position;
using terminal::output_format;
using script_type = decltype(test_support::scripted_reader::script);

namespace {

using test_support::utf8;

// A pipe whose read end takes what a stream got; the write end is handed to the face. Or a
// socket that keeps each write a message of its own, for a test that counts them.
class captured_stream {
public:
    enum class kind { pipe, a_message_per_write };

    explicit captured_stream(kind how = kind::pipe) {
        const int made = how == kind::pipe
                             ? pipe2(fds_, O_CLOEXEC)
                             : socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds_);
        if (made != 0) {
            qFatal("no pipe or socket");
        }
        fcntl(fds_[0], F_SETFL, O_NONBLOCK);
    }
    ~captured_stream() {
        close_reader();
        ::close(fds_[1]);
    }
    captured_stream(const captured_stream&) = delete;
    captured_stream& operator=(const captured_stream&) = delete;

    [[nodiscard]] int writer() const { return fds_[1]; }
    void close_reader() {
        if (fds_[0] >= 0) {
            ::close(fds_[0]);
            fds_[0] = -1;
        }
    }
    QString text() { return QString::fromUtf8(reads().join()); }
    // What came so far, of a socket each write apart.
    QStringList writes() {
        QStringList texts;
        for (const QByteArray& bytes : reads()) {
            texts << QString::fromUtf8(bytes);
        }
        return texts;
    }

private:
    QByteArrayList reads() {
        QByteArrayList got;
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(fds_[0], buffer, sizeof buffer)) > 0) {
            got << QByteArray(buffer, n);
        }
        return got;
    }

    int fds_[2] = {-1, -1};
};

// The texts with the time of each reading, whatever it was, as *.
QStringList with_any_time(QStringList texts) {
    static const QRegularExpression seconds(QStringLiteral("^([0-9]+),[0-9]+\\.[0-9]{6},"));
    texts.replaceInStrings(seconds, QStringLiteral("\\1,*,"));
    return texts;
}

// One run of the real start action and worker with the terminal's face, a scripted reader and
// a sleep the test can hold.
class terminal_run {
public:
    terminal_run(output_format format, const QString& count, const QString& interval,
                 int output_fd = -1,
                 captured_stream::kind output_kind = captured_stream::kind::pipe)
        : output(output_kind)
        , face(format, count.toStdU32String(), interval.toStdU32String(),
               output_fd >= 0 ? output_fd : output.writer(), errors.writer())
        , run(face, reader, is_running,
              {[this](std::chrono::nanoseconds ti, const std::stop_token& stop) {
                   sleep(ti, stop); // held while the test holds it, then as long as asked
                   sampling::sampling_run::real_hooks().sleep(ti, stop);
               },
               workers.launch()}) {
        face.on_events({nullptr, [this] { ++ends; },
                        [this] {
                            ++losses;
                        }});
    }
    ~terminal_run() {
        sleep.release();
        workers.wait_until_none_or_abort();
    }
    terminal_run(const terminal_run&) = delete;
    terminal_run& operator=(const terminal_run&) = delete;

    // Asks the census and not the run. The census counts a worker down only after its body has
    // returned, so whatever the body wrote is in the pipes by then. Where the start was refused
    // and no worker was launched, this returns without waiting for one.
    void wait_until_idle() {
        QVERIFY(test_support::wait_for([this] { return workers.alive() == 0; }));
    }

    // The order of these members matters. The face takes the write ends of output and errors, and
    // the run takes the face, the reader, is_running and the launch hook of workers, so each must
    // be declared after what it uses. Destruction goes the other way and removes the run first.
    captured_stream output;
    captured_stream errors;
    test_support::scripted_reader reader;
    test_support::held_sleep sleep;
    std::atomic<bool> is_running{false};
    test_support::worker_census workers;
    terminal::terminal_face face;
    sampling::sampling_run run;
    std::atomic<int> ends{0};
    std::atomic<int> losses{0};
};

} // namespace

class test_terminal_face : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void each_run_writes_its_streams_and_status_data();
    void each_run_writes_its_streams_and_status();
    void structured_forms_parse_with_each_readings_time_data();
    void structured_forms_parse_with_each_readings_time();
    void each_line_is_one_write_as_it_is_taken_data();
    void each_line_is_one_write_as_it_is_taken();
    void a_lost_output_ends_the_run_data();
    void a_lost_output_ends_the_run();
};

void test_terminal_face::initTestCase() {
    // As in the program: a closed pipe shows as a failed write.
    std::signal(SIGPIPE, SIG_IGN);
}

void test_terminal_face::each_run_writes_its_streams_and_status_data() {
    QTest::addColumn<output_format>("format");
    QTest::addColumn<QString>("count");
    QTest::addColumn<QString>("interval");
    QTest::addColumn<script_type>("script");
    QTest::addColumn<bool>("is_stopped_in_first_sleep");
    QTest::addColumn<QString>("expected_output");
    QTest::addColumn<QString>("expected_errors");
    QTest::addColumn<int>("expected_status");

    // Script entries are either a position to return or a string, which makes that reading fail
    // with the string as its message.
    const script_type two = {position{640, 360}, position{-3, 7}};
    const QString rejected = utf8("どちらかの入力に誤りがあります\n");
    QTest::newRow("text, finished")
        << output_format::text << utf8("2") << utf8("0") << two << false
        << utf8("1回目: (640, 360)\n2回目: (-3, 7)\nプログラムは正常に終了しました\n") << QString()
        << 0;
    // Full-width digits count as decimal digits, so these texts mean 2 and 0.0. Unlike the text
    // form, plain leaves out the closing message.
    QTest::newRow("plain, finished: readings alone")
        << output_format::plain << utf8("２") << utf8("０.０") << two << false
        << utf8("640 360\n-3 7\n") << QString() << 0;
    QTest::newRow("text, count 0")
        << output_format::text << utf8("0") << utf8("5") << script_type{} << false
        << utf8("プログラムは正常に終了しました\n") << QString() << 0;
    QTest::newRow("csv, count 0: the header alone")
        << output_format::csv << utf8("0") << utf8("5") << script_type{} << false
        << utf8("sample,seconds,x,y\n") << QString() << 0;
    // The status follows the shell's convention for a signal, 128 plus its number: SIGINT is 2,
    // which gives 130.
    QTest::newRow("text, stopped by a signal: no reading after it")
        << output_format::text << utf8("3") << utf8("0") << two << true
        << utf8("強制停止されました\n") << QString() << 128 + SIGINT;
    QTest::newRow("plain, stopped by a signal: the message on the error stream")
        << output_format::plain << utf8("3") << utf8("0") << two << true << QString()
        << utf8("強制停止されました\n") << 128 + SIGINT;
    // Two kinds of refusal are told apart. Input of the wrong form, such as "+5" or "1,5", gives
    // the general message and status 2; input that passes that check but can't be used, such as
    // "²" or "-0.5", gives a specific error and status 1.
    QTest::newRow("text, signed count rejected")
        << output_format::text << utf8("+5") << utf8("0") << script_type{} << false << QString()
        << rejected << 2;
    QTest::newRow("csv, comma interval rejected, no header")
        << output_format::csv << utf8("1") << utf8("1,5") << script_type{} << false << QString()
        << rejected << 2;
    QTest::newRow("text, a count of superscript two can't start")
        << output_format::text << utf8("²") << utf8("0") << script_type{} << false << QString()
        << utf8("エラーが発生しました: 「²」（U+00B2）は10進数字ではありません\n") << 1;
    QTest::newRow("jsonl, a negative interval can't start")
        << output_format::jsonl << utf8("1") << utf8("-0.5") << script_type{} << false << QString()
        << utf8("エラーが発生しました: 時間は 0 秒以上 9223372036 秒以下の数で入力してください\n")
        << 1;
    // The reading made before the failure stays on the output, while the error goes to the other
    // stream and sets status 1.
    QTest::newRow("plain, a reading fails after one")
        << output_format::plain << utf8("3") << utf8("0")
        << script_type{position{1, 2}, std::string("X サーバーとの接続が切れました")} << false
        << utf8("1 2\n") << utf8("エラーが発生しました: X サーバーとの接続が切れました\n") << 1;
}

void test_terminal_face::each_run_writes_its_streams_and_status() {
    QFETCH(output_format, format);
    QFETCH(QString, count);
    QFETCH(QString, interval);
    QFETCH(script_type, script);
    QFETCH(bool, is_stopped_in_first_sleep);
    QFETCH(QString, expected_output);
    QFETCH(QString, expected_errors);
    QFETCH(int, expected_status);
    terminal_run t(format, count, interval);
    t.reader.script = script;

    int signal_number = 0;
    if (is_stopped_in_first_sleep) {
        // Held before the run starts; otherwise a worker with an interval of 0 could take its
        // readings before the stop arrives.
        t.sleep.hold();
    }
    t.run.start_count();
    if (is_stopped_in_first_sleep) {
        // The stop is sent only once the worker has reached its first sleep, so the row tests a
        // run that is under way and has read nothing yet.
        QVERIFY(t.sleep.wait_for_sleep(1));
        signal_number = SIGINT;
        // As the command does: the held sleep ends only because the stop cuts it short.
        t.run.stop_count_now();
    }
    t.wait_until_idle();

    QCOMPARE(t.output.text(), expected_output);
    QCOMPARE(t.errors.text(), expected_errors);
    // The face is told of the signal only here, through the argument; 0 stands for a run that no
    // signal stopped.
    QCOMPARE(t.face.exit_status(signal_number), expected_status);
    // The owner learns of the run's end only when a worker ran or the start failed.
    QCOMPARE(t.ends.load(), expected_status == 2 ? 0 : 1);
    QCOMPARE(t.losses.load(), 0);
}

void test_terminal_face::structured_forms_parse_with_each_readings_time_data() {
    QTest::addColumn<output_format>("format");
    QTest::newRow("csv") << output_format::csv;
    QTest::newRow("jsonl") << output_format::jsonl;
}

void test_terminal_face::structured_forms_parse_with_each_readings_time() {
    QFETCH(output_format, format);
    const std::vector<position> points = {{12, 34}, {-5, 0}, {1279, 1023}};
    // Three waits of 0.05 s make the run last at least 0.15 s, long enough for the times of the
    // readings to be told apart.
    terminal_run t(format, utf8("3"), utf8("0.05"));
    t.reader.script.assign(points.begin(), points.end());
    t.run.start_count();
    t.wait_until_idle();

    // The line break at the end leaves an empty last piece. For csv the split gives five pieces:
    // the header, three readings and the empty one; taking off the last and the first leaves the
    // three that are counted below. For jsonl there are four, and only the last is taken off.
    QStringList lines = t.output.text().split(QLatin1Char('\n'));
    QCOMPARE(lines.takeLast(), QString()); // every line ends with a line break
    if (format == output_format::csv) {
        QCOMPARE(lines.takeFirst(), utf8("sample,seconds,x,y"));
    }
    QCOMPARE(lines.size(), 3);
    double previous_seconds = 0;
    for (qsizetype k = 0; k < lines.size(); ++k) {
        int sample = 0;
        double seconds = 0;
        position pos;
        if (format == output_format::csv) {
            const QStringList fields = lines[k].split(QLatin1Char(','));
            QCOMPARE(fields.size(), 4);
            sample = fields[0].toInt();
            seconds = fields[1].toDouble();
            pos = {fields[2].toInt(), fields[3].toInt()};
        } else {
            QJsonParseError error{};
            // Text that can't be parsed gives an empty object here, so it is safe to go on to the
            // comparison of the error that follows.
            const QJsonObject object = QJsonDocument::fromJson(lines[k].toUtf8(), &error).object();
            QCOMPARE(error.error, QJsonParseError::NoError);
            // keys() returns the names sorted, so this checks that exactly these four are present,
            // not the order in which the line has them.
            QCOMPARE(object.keys(),
                     (QStringList{utf8("sample"), utf8("seconds"), utf8("x"), utf8("y")}));
            sample = object[utf8("sample")].toInt();
            seconds = object[utf8("seconds")].toDouble();
            pos = {object[utf8("x")].toInt(), object[utf8("y")].toInt()};
        }
        // Samples are numbered from 1 while k starts at 0.
        QCOMPARE(sample, k + 1);
        QCOMPARE(pos, points[static_cast<std::size_t>(k)]);
        // Each reading follows its own wait: at least k + 1 intervals into the run.
        QVERIFY2(seconds >= 0.05 * static_cast<double>(k + 1) && seconds > previous_seconds,
                 qPrintable(lines[k]));
        previous_seconds = seconds;
    }
    QCOMPARE(t.errors.text(), QString());
}

void test_terminal_face::each_line_is_one_write_as_it_is_taken_data() {
    QTest::addColumn<output_format>("format");
    QTest::addColumn<QStringList>("expected_by_the_second_wait");
    QTest::addColumn<QStringList>("expected_after");
    QTest::newRow("text") << output_format::text << QStringList{utf8("1回目: (640, 360)\n")}
                          << QStringList{utf8("2回目: (-3, 7)\n"),
                                         utf8("プログラムは正常に終了しました\n")};
    QTest::newRow("csv") << output_format::csv
                         << QStringList{utf8("sample,seconds,x,y\n"), utf8("1,*,640,360\n")}
                         << QStringList{utf8("2,*,-3,7\n")};
}

void test_terminal_face::each_line_is_one_write_as_it_is_taken() {
    // A pipe's reader, tail -f or a program reading the lines as they come, sees each line
    // whole, once its reading is taken.
    QFETCH(output_format, format);
    QFETCH(QStringList, expected_by_the_second_wait);
    QFETCH(QStringList, expected_after);
    terminal_run t(format, utf8("2"), utf8("0"), -1, captured_stream::kind::a_message_per_write);
    t.reader.script = {position{640, 360}, position{-3, 7}};
    t.sleep.hold();
    t.sleep.allow(1);
    t.run.start_count();
    QVERIFY(t.sleep.wait_for_sleep(2));
    QCOMPARE(with_any_time(t.output.writes()), expected_by_the_second_wait);

    t.sleep.release();
    t.wait_until_idle();
    QCOMPARE(with_any_time(t.output.writes()), expected_after);
}

void test_terminal_face::a_lost_output_ends_the_run_data() {
    QTest::addColumn<bool>("is_full_device");
    QTest::addColumn<QString>("expected_errors");
    QTest::addColumn<int>("expected_status");
    // A reader that has gone away, as when the output is piped into a command that stops early,
    // isn't an error of the program: nothing is reported and the status stays 0. A device that
    // can't take the data is one.
    QTest::newRow("reader gone: quiet") << false << QString() << 0;
    QTest::newRow("device full: an error")
        << true << utf8("エラーが発生しました: 標準出力に書き込めません\n") << 1;
}

void test_terminal_face::a_lost_output_ends_the_run() {
    QFETCH(bool, is_full_device);
    QFETCH(QString, expected_errors);
    QFETCH(int, expected_status);
    // Opening /dev/full works, but each write to it fails with ENOSPC. In the other row -1 makes
    // the face use the pipe, where a write without a reader fails with EPIPE because SIGPIPE is
    // ignored.
    const int full = is_full_device ? ::open("/dev/full", O_WRONLY | O_CLOEXEC) : -1;
    terminal_run t(output_format::text, utf8("3"), utf8("0"), full);
    t.reader.script = {position{1, 1}, position{2, 2}, position{3, 3}};
    // Closed before the start, so that already the first write fails. In the row with the full
    // device the face doesn't write to this pipe, and closing it changes nothing.
    t.output.close_reader();

    t.run.start_count();
    t.wait_until_idle();

    // Three readings are scripted but one loss is expected: the first failed write ends the run,
    // and the loss isn't reported again for later output.
    QCOMPARE(t.losses.load(), 1);
    QCOMPARE(t.face.is_output_closed(), !is_full_device);
    QCOMPARE(t.errors.text(), expected_errors);
    // With its reader gone the program ends by SIGPIPE instead of this status.
    QCOMPARE(t.face.exit_status(0), expected_status);
    // Closed here because captured_stream owns only its own pipe; the workers are done, so none of
    // them still writes to the descriptor.
    if (full >= 0) {
        ::close(full);
    }
}

// Creates a QCoreApplication, whose events are processed while a test waits for the workers, and
// needs no display.
QTEST_GUILESS_MAIN(test_terminal_face)
#include "test_terminal_face.moc"
