#include <deque>
#include <future>
#include <mutex>
#include <system_error>
#include <variant>

#include <QTest>

#include "sampling/input_rules.hpp"
#include "sampling/sampling_run.hpp"
#include "support/forwarding_ops.hpp"
#include "support/held_sleep.hpp"
#include "support/scripted_reader.hpp"
#include "support/utf8.hpp"
#include "support/wait_for.hpp"
#include "support/worker_census.hpp"

using namespace std::chrono_literals;
using sampling::position;

namespace {

// Records every window operation, in order, as a readable entry.
class recording_window final : public sampling::window_ops {
public:
    // Set by start_with before each start. The two reads return them without a log entry, so an
    // expected log shows only changes to the window.
    std::u32string count_text;
    std::u32string interval_text;

    std::u32string read_count_text() override { return count_text; }
    std::u32string read_interval_text() override { return interval_text; }
    void clear_output() override { record("clear"); }
    // The prefix "append " is what output() looks for and cuts off again, so the two must change
    // together.
    void append_output(std::string_view text) override { record("append " + std::string(text)); }
    void scroll_to_end() override { record("scroll"); }
    void set_start_enabled(bool is_enabled) override {
        record(is_enabled ? "start on" : "start off");
    }
    void set_stop_enabled(bool is_enabled) override {
        record(is_enabled ? "stop on" : "stop off");
    }

    // Returns a snapshot. The entries are copied under the lock and converted after it is
    // released, so a worker that records meanwhile waits only for the copy, and the Qt strings
    // belong to the caller alone.
    QStringList log() const {
        std::vector<std::string> entries;
        {
            std::lock_guard lock(mutex_);
            entries = log_;
        }
        QStringList copy;
        for (const std::string& entry : entries) {
            copy << QString::fromStdString(entry);
        }
        return copy;
    }
    // What the output area holds: the appends since the last clear.
    QString output() const {
        QString text;
        for (const QString& entry : log()) {
            // A clear drops what earlier starts wrote, so a test that starts twice sees only the
            // second run's text.
            if (entry == QLatin1String("clear")) {
                text.clear();
            } else if (entry.startsWith(QLatin1String("append "))) {
                // Skips the seven characters of "append ", so "append 1回目: (7, 8)\n" adds "1回目:
                // (7, 8)\n".
                text += entry.mid(7);
            }
        }
        return text;
    }

    // Plain strings: Qt's shared containers count references in ways a thread checker can't
    // follow across the uninstrumented Qt library.
    void record(const std::string& entry) {
        // The test thread and a worker can both record, and the lock gives their entries one
        // common order.
        std::lock_guard lock(mutex_);
        log_.push_back(entry);
    }

private:
    // Mutable so that the const log() can lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> log_;
};

// Tells the window's log where the run tells the reader that it begins and ends.
class recording_reader final : public test_support::scripted_reader {
public:
    // Keeps a reference, so the window must outlive the reader; the order of the fixture's members
    // sees to that.
    explicit recording_reader(recording_window& window)
        : window_(window) {}
    // The cast cuts to whole milliseconds, so an interval of 1.5 s is logged as "1500 ms" and
    // anything under 1 ms as "0 ms".
    void run_begins(std::chrono::nanoseconds interval) noexcept override {
        window_.record(
            "reader: run begins, interval " +
            std::to_string(
                std::chrono::duration_cast<std::chrono::milliseconds>(interval).count()) +
            " ms");
    }
    void run_ended() noexcept override { window_.record("reader: run ended"); }

private:
    recording_window& window_;
};

using test_support::utf8;

} // namespace

class test_sampling_run : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls init and cleanup around every test function and around each row of a table, so
    // no row sees the log or the launch count of another.
    void init();
    void cleanup();

    void finished_run_writes_each_line_then_the_closing_message();
    void count_zero_writes_only_the_closing_message();
    void rejected_input_writes_the_message_and_launches_nothing_data();
    void rejected_input_writes_the_message_and_launches_nothing();
    void failure_while_starting_leaves_the_window_idle_data();
    void failure_while_starting_leaves_the_window_idle();
    void thread_creation_failure_takes_the_failure_path();
    void start_is_refused_while_a_worker_is_alive_data();
    void start_is_refused_while_a_worker_is_alive();
    void stop_during_a_sleep_data();
    void stop_during_a_sleep();
    void stop_at_once_before_the_worker_runs_still_stops_it();
    void real_wait_ends_at_a_stop();
    void pointer_failure_ends_the_run_with_the_failure_line();
    void stop_while_idle_does_nothing();
    void sample_lines_data();
    void sample_lines();
    void sleep_durations_data();
    void sleep_durations();

private:
    void start_with(const char* count, const char* interval);
    void wait_until_idle();

    // Members are destroyed in reverse order, so run_ goes before the objects it was given by
    // reference. Keep run_ below them.
    std::unique_ptr<recording_window> window_;
    std::unique_ptr<test_support::forwarding_ops> ops_;
    std::unique_ptr<recording_reader> reader_;
    std::unique_ptr<test_support::held_sleep> sleep_;
    // Handed to the run by reference. The tests read it to see when the run raises or lowers the
    // flag, which isn't the same as a worker being alive.
    std::unique_ptr<std::atomic<bool>> is_running_;
    std::unique_ptr<test_support::worker_census> workers_;
    std::unique_ptr<sampling::sampling_run> run_;
    // Counts the calls that reach the launcher, including one where launch_ then throws.
    int launches_ = 0;
    // What the launch hook calls in the end. A test may replace it after init to throw or to put
    // the body aside.
    sampling::sampling_run::launch_function launch_;
};

void test_sampling_run::init() {
    window_ = std::make_unique<recording_window>();
    reader_ = std::make_unique<recording_reader>(*window_);
    sleep_ = std::make_unique<test_support::held_sleep>();
    is_running_ = std::make_unique<std::atomic<bool>>(false);
    launches_ = 0;
    // Real threads are the default; this also discards a launcher left by the previous test, which
    // may refer to that test's local variables.
    launch_ = sampling::sampling_run::real_hooks().launch;
    workers_ = std::make_unique<test_support::worker_census>();
    // Both hooks go through this and look up sleep_ and launch_ when called, so a launch_ replaced
    // after the run was built still takes effect. The launcher is wrapped by workers_, on which
    // cleanup later waits.
    auto hooks = sampling::sampling_run::hooks{
        [this](std::chrono::nanoseconds ti, const std::stop_token& stop) { (*sleep_)(ti, stop); },
        workers_->launch([this](std::function<void()> body) {
            ++launches_;
            launch_(std::move(body));
        })};
    ops_ = std::make_unique<test_support::forwarding_ops>(*window_);
    run_ = std::make_unique<sampling::sampling_run>(*ops_, *reader_, *is_running_, hooks);
    ops_->watch(*run_);
}

// The order matters. A worker held in a sleep couldn't finish, so the sleep is released first;
// then the workers are waited for, and only then is the run they use destroyed. This also runs
// after a failed test.
void test_sampling_run::cleanup() {
    sleep_->release();
    workers_->wait_until_none_or_abort();
    run_.reset();
}

// Takes UTF-8 and copies both texts into the window before starting. It doesn't wait for the
// worker, so a test that needs the finished log calls wait_until_idle next.
void test_sampling_run::start_with(const char* count, const char* interval) {
    window_->count_text = QString::fromUtf8(count).toStdU32String();
    window_->interval_text = QString::fromUtf8(interval).toStdU32String();
    run_->start_count();
}

void test_sampling_run::wait_until_idle() {
    // Polls and handles events between tries, and fails after 5 seconds if the worker is still
    // alive.
    QTRY_VERIFY_WITH_TIMEOUT(!run_->is_worker_alive(), 5000);
}

void test_sampling_run::finished_run_writes_each_line_then_the_closing_message() {
    // One position for each of the 3 cycles.
    reader_->script = {position{512, 300}, position{0, 0}, position{1279, 1023}};
    start_with("3", "1.5");
    wait_until_idle();

    // The whole order is fixed: the reader hears of the run after the buttons have switched, and
    // of its end before Start is enabled again.
    const QStringList expected = {
        utf8("clear"),
        utf8("start off"),
        utf8("stop on"),
        utf8("reader: run begins, interval 1500 ms"),
        utf8("append 1回目: (512, 300)\n"),
        utf8("scroll"),
        utf8("append 2回目: (0, 0)\n"),
        utf8("scroll"),
        utf8("append 3回目: (1279, 1023)\n"),
        utf8("scroll"),
        utf8("append プログラムは正常に終了しました\n"),
        utf8("scroll"),
        utf8("reader: run ended"),
        utf8("start on"),
        utf8("stop off"),
    };
    QCOMPARE(window_->log(), expected);
    // Three cycles mean three sleeps of 1.5 s, so each reading has its own wait, with none added
    // after the last.
    QCOMPARE(sleep_->durations(), std::vector<std::chrono::nanoseconds>(3, 1500ms));
    QVERIFY(!*is_running_);
    QCOMPARE(launches_, 1);
}

void test_sampling_run::count_zero_writes_only_the_closing_message() {
    start_with("0", "5");
    wait_until_idle();

    QCOMPARE(window_->output(), utf8("プログラムは正常に終了しました\n"));
    // Even without a cycle the run must go through its ending and leave Stop disabled.
    QCOMPARE(window_->log().last(), utf8("stop off"));
    QVERIFY(sleep_->durations().empty());
}

void test_sampling_run::rejected_input_writes_the_message_and_launches_nothing_data() {
    QTest::addColumn<QString>("count");
    QTest::addColumn<QString>("interval");
    QTest::newRow("empty count") << QString() << utf8("1");
    QTest::newRow("signed count") << utf8("+5") << utf8("1");
    QTest::newRow("empty interval") << utf8("3") << QString();
    QTest::newRow("full-width full stop") << utf8("3") << utf8("０．５");
    QTest::newRow("both wrong") << utf8("x") << utf8("y");
}

// These texts fail the check of their form, so the log has just three entries: the buttons aren't
// touched and no launch is tried. With both fields wrong, the message still appears once.
void test_sampling_run::rejected_input_writes_the_message_and_launches_nothing() {
    QFETCH(QString, count);
    QFETCH(QString, interval);

    // The temporary byte arrays last until start_with returns, and it has copied both texts by
    // then.
    start_with(count.toUtf8().constData(), interval.toUtf8().constData());

    const QStringList expected = {utf8("clear"), utf8("append どちらかの入力に誤りがあります\n"),
                                  utf8("scroll")};
    QCOMPARE(window_->log(), expected);
    QCOMPARE(launches_, 0);
}

void test_sampling_run::failure_while_starting_leaves_the_window_idle_data() {
    QTest::addColumn<QString>("count");
    QTest::addColumn<QString>("interval");
    QTest::addColumn<QString>("description_part");
    const QString range = utf8("0 秒以上 9223372036 秒以下");
    QTest::newRow("superscript count") << utf8("²") << utf8("1") << utf8("U+00B2");
    QTest::newRow("count beyond 64 bits")
        << utf8("18446744073709551616") << utf8("1")
        << utf8("回数が大きすぎます（上限は 18446744073709551615）");
    QTest::newRow("negative interval") << utf8("1") << utf8("-0.5") << range;
    QTest::newRow("interval just below zero") << utf8("1") << utf8("-0.0001") << range;
    QTest::newRow("infinite interval") << utf8("1") << utf8("inf") << range;
    QTest::newRow("not-a-number interval") << utf8("1") << utf8("nan") << range;
    QTest::newRow("interval beyond the clock") << utf8("1") << utf8("9223372037") << range;
}

void test_sampling_run::failure_while_starting_leaves_the_window_idle() {
    QFETCH(QString, count);
    QFETCH(QString, interval);
    QFETCH(QString, description_part);

    start_with(count.toUtf8().constData(), interval.toUtf8().constData());

    const QStringList log = window_->log();
    // A failed comparison leaves the function, so this also guards the indexed reads below.
    QCOMPARE(log.size(), 5);
    QCOMPARE(log[0], utf8("clear"));
    QVERIFY2(log[1].startsWith(utf8("append エラーが発生しました: ")), qPrintable(log[1]));
    QVERIFY2(log[1].contains(description_part), qPrintable(log[1]));
    QVERIFY(log[1].endsWith(QLatin1Char('\n')));
    // The buttons are put in their idle state although the log has no "start off" before it.
    QCOMPARE(log.mid(2), (QStringList{utf8("scroll"), utf8("start on"), utf8("stop off")}));
    QVERIFY(!*is_running_);
    QCOMPARE(launches_, 0);
}

void test_sampling_run::thread_creation_failure_takes_the_failure_path() {
    // Stands for a system that can't create another thread. The exception comes out of the launch
    // hook, inside start_count.
    launch_ = [](const std::function<void()>&) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "no thread");
    };
    start_with("1", "0");

    // A system_error usually adds the error code's own text to the one given here, so only the
    // beginning is compared.
    QVERIFY(window_->output().startsWith(utf8("エラーが発生しました: no thread")));
    // After the clear and the message, nothing but the return to idle is logged. There is no
    // "start off", so the buttons switch only after a launch has worked.
    QCOMPARE(window_->log().mid(2),
             (QStringList{utf8("scroll"), utf8("start on"), utf8("stop off")}));
    QVERIFY(!run_->is_worker_alive());

    // The refusal doesn't linger: the next start runs.
    launch_ = sampling::sampling_run::real_hooks().launch;
    reader_->script = {position{1, 2}};
    start_with("1", "0");
    wait_until_idle();
    // The second start cleared the window, so the failure line is gone from the output.
    QCOMPARE(window_->output(), utf8("1回目: (1, 2)\nプログラムは正常に終了しました\n"));
}

// Three moments of a live worker. In the first the running flag isn't up yet and in the last it is
// down again, so a refusal based on that flag alone would miss both.
void test_sampling_run::start_is_refused_while_a_worker_is_alive_data() {
    QTest::addColumn<QString>("moment");
    QTest::newRow("launched, flag not yet raised") << utf8("launched");
    QTest::newRow("asleep in a cycle") << utf8("asleep");
    QTest::newRow("stopped, finishing its cycle") << utf8("stopping");
}

void test_sampling_run::start_is_refused_while_a_worker_is_alive() {
    QFETCH(QString, moment);

    std::function<void()> pending_body;
    if (moment == QLatin1String("launched")) {
        // Puts the body aside without running it, which freezes the run between its launch and its
        // first step.
        launch_ = [&](std::function<void()> body) {
            pending_body = std::move(body);
        };
    }
    reader_->script = {position{1, 1}, position{2, 2}};
    // Holding the sleep keeps the worker in its first cycle, so it can't finish before the second
    // start is tried.
    sleep_->hold();
    start_with("2", "0");
    if (moment == QLatin1String("launched")) {
        // The launch has been accepted but the body hasn't run, so the flag is still down.
        QVERIFY(!*is_running_);
    } else {
        QVERIFY(sleep_->wait_for_sleep(1));
    }
    if (moment == QLatin1String("stopping")) {
        run_->stop_count();
    }
    // The worker is held or not yet running, so it adds nothing between this snapshot and the
    // comparison.
    const QStringList before = window_->log();

    start_with("5", "0");

    // A refused start leaves no trace at all: no clear, no message and no change of buttons.
    QCOMPARE(window_->log(), before);
    QCOMPARE(launches_, 1);
    // The postponed body has to run to its end, since the run counts it as a live worker and
    // cleanup waits for it.
    if (pending_body) {
        sleep_->release();
        sampling::sampling_run::real_hooks().launch(std::move(pending_body));
    }
}

void test_sampling_run::stop_during_a_sleep_data() {
    QTest::addColumn<bool>("is_at_once");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("stopped_in_cycle");
    QTest::addColumn<QString>("expected");
    // The window's Stop lets the cycle under way finish.
    QTest::newRow("stop in cycle 2 of 3")
        << false << 3 << 2 << utf8("1回目: (1, 1)\n2回目: (2, 2)\n強制停止されました\n");
    // No cycle was left to cancel, so neither the forced-stop line nor the normal closing line is
    // expected.
    QTest::newRow("stop in the last cycle")
        << false << 2 << 2 << utf8("1回目: (1, 1)\n2回目: (2, 2)\n");
    QTest::newRow("stop in the first cycle of 1") << false << 1 << 1 << utf8("1回目: (1, 1)\n");
    // A stop at once cuts the wait short and reads nothing more.
    QTest::newRow("stop at once in cycle 2 of 3")
        << true << 3 << 2 << utf8("1回目: (1, 1)\n強制停止されました\n");
    // Unlike the window's Stop, this one skips the reading of the last cycle, so the run was cut
    // short and the forced-stop line appears.
    QTest::newRow("stop at once in the last cycle")
        << true << 2 << 2 << utf8("1回目: (1, 1)\n強制停止されました\n");
    QTest::newRow("stop at once in the first cycle of 1")
        << true << 1 << 1 << utf8("強制停止されました\n");
}

void test_sampling_run::stop_during_a_sleep() {
    QFETCH(bool, is_at_once);
    QFETCH(int, count);
    QFETCH(int, stopped_in_cycle);
    QFETCH(QString, expected);

    reader_->script = {position{1, 1}, position{2, 2}, position{3, 3}};
    sleep_->hold();
    start_with(QByteArray::number(count).constData(), "0");
    // For a stop in cycle 2, one sleep is let through and the test then waits until the second has
    // begun. The stop therefore always falls inside the wait of the chosen cycle.
    sleep_->allow(stopped_in_cycle - 1);
    QVERIFY(sleep_->wait_for_sleep(stopped_in_cycle));
    if (is_at_once) {
        // The sleep stays held: only the stop can end it.
        run_->stop_count_now();
    } else {
        run_->stop_count();
        // stop_count lowers the flag before it returns, while the worker is still held asleep.
        // Only after the release can that cycle take its reading.
        QVERIFY(!*is_running_);
        sleep_->release();
    }
    wait_until_idle();

    QCOMPARE(window_->output(), expected);
    // Each kind of stop ends the same way: the reader hears that the run is over, then the buttons
    // return to idle.
    QCOMPARE(window_->log().mid(window_->log().size() - 3),
             (QStringList{utf8("reader: run ended"), utf8("start on"), utf8("stop off")}));
}

void test_sampling_run::stop_at_once_before_the_worker_runs_still_stops_it() {
    std::function<void()> pending_body;
    // init() gives the next test a launch of its own.
    // cppcheck-suppress danglingLifetime
    launch_ = [&](std::function<void()> body) {
        pending_body = std::move(body);
    };
    reader_->script = {position{1, 1}};
    start_with("1", "3600");
    // The stop comes while the body is still put aside, so the request must be kept until the
    // worker runs.
    run_->stop_count_now();
    sampling::sampling_run::real_hooks().launch(std::move(pending_body));
    wait_until_idle();

    // No sample line, although the script has a position ready: the stop won over the first
    // reading.
    QCOMPARE(window_->output(), utf8("強制停止されました\n"));
}

void test_sampling_run::real_wait_ends_at_a_stop() {
    // Declared before the future, so it outlives the asynchronous call that refers to it.
    std::stop_source stop;
    auto waited = std::async(std::launch::async, [&] {
        sampling::sampling_run::real_hooks().sleep(std::chrono::hours(1), stop.get_token());
    });
    // Still waiting after 50 ms, which shows that the real sleep doesn't return at once; otherwise
    // the last check would prove nothing.
    QCOMPARE(waited.wait_for(50ms), std::future_status::timeout);
    stop.request_stop();
    // Ten seconds leave room for a busy machine and are still far below the hour asked for.
    QCOMPARE(waited.wait_for(10s), std::future_status::ready);
}

void test_sampling_run::pointer_failure_ends_the_run_with_the_failure_line() {
    // A position makes a reading succeed, a string makes it fail with that text. The second cycle
    // fails, so the third of the 3 requested never happens.
    reader_->script = {position{7, 8}, std::string("X サーバーとの接続が切れました")};
    start_with("3", "0");
    wait_until_idle();

    QCOMPARE(window_->output(),
             utf8("1回目: (7, 8)\nエラーが発生しました: X サーバーとの接続が切れました\n"));
    // What the reader holds for the run goes also when a reading failed.
    QCOMPARE(window_->log().mid(window_->log().size() - 3),
             (QStringList{utf8("reader: run ended"), utf8("start on"), utf8("stop off")}));
    QVERIFY(!*is_running_);
}

void test_sampling_run::stop_while_idle_does_nothing() {
    run_->stop_count();
    // An idle stop must not even set the buttons again.
    QVERIFY(window_->log().isEmpty());
    QVERIFY(!*is_running_);
}

// The expected lines have no line feed at the end, while the entries appended in a run do.
void test_sampling_run::sample_lines_data() {
    QTest::addColumn<qulonglong>("number");
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::addColumn<QString>("line");
    QTest::newRow("example") << 3ULL << 640 << 360 << utf8("3回目: (640, 360)");
    QTest::newRow("two-digit cycle, origin") << 10ULL << 0 << 0 << utf8("10回目: (0, 0)");
    // 2^64 - 1, the largest count that can be entered. Passed through a signed 64-bit type, it
    // would print as -1.
    QTest::newRow("largest cycle")
        << 18446744073709551615ULL << 65535 << 1 << utf8("18446744073709551615回目: (65535, 1)");
}

void test_sampling_run::sample_lines() {
    QFETCH(qulonglong, number);
    QFETCH(int, x);
    QFETCH(int, y);
    QFETCH(QString, line);
    QCOMPARE(QString::fromStdString(sampling::format_sample_line(number, {x, y})), line);
}

void test_sampling_run::sleep_durations_data() {
    QTest::addColumn<double>("seconds");
    QTest::addColumn<qint64>("nanoseconds");
    QTest::newRow("zero") << 0.0 << 0LL;
    // -0.0 isn't less than zero, so it counts as zero and isn't refused like -0.0001.
    QTest::newRow("negative zero") << -0.0 << 0LL;
    QTest::newRow("one and a half") << 1.5 << 1'500'000'000LL;
    // 9223372036 s times 10^9 stays 854775807 ns below the signed 64-bit limit, so the longest
    // interval converts without overflow.
    QTest::newRow("longest") << sampling::max_interval_seconds << 9'223'372'036'000'000'000LL;
}

void test_sampling_run::sleep_durations() {
    QFETCH(double, seconds);
    QFETCH(qint64, nanoseconds);
    QCOMPARE(sampling::to_sleep_duration(seconds).count(), nanoseconds);
}

// Creates a core application without a GUI, which is enough because window and pointer are test
// doubles, so no display is needed.
QTEST_GUILESS_MAIN(test_sampling_run)
#include "test_sampling_run.moc"
