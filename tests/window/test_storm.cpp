// Seeded random sequences of user actions on the real window, with the real run and reader
// and tiny intervals, checking after every step that the run's bookkeeping holds. A failing
// row names its seed; MOUSE_COORDS_STORM_SEED=N replays seed N.
#include <atomic>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include "sampling/sampling_run.hpp"
#include "support/forwarding_ops.hpp"
#include "support/private_display.hpp"
#include "support/utf8.hpp"
#include "support/wait_for.hpp"
#include "support/worker_census.hpp"
#include "window/main_window.hpp"
#include "x11/xcb_pointer_reader.hpp"

namespace {

using test_support::utf8;

// Keeps what was appended since the last clear.
class recording_ops final : public test_support::forwarding_ops {
public:
    using forwarding_ops::forwarding_ops;

    void clear_output() override {
        {
            std::lock_guard lock(mutex_);
            appended_.clear();
        }
        forwarding_ops::clear_output();
    }
    void append_output(std::string_view text) override {
        record(text);
        forwarding_ops::append_output(text);
    }
    void append_sample(std::uint64_t number, sampling::position pos) override {
        record(sampling::format_sample_line(number, pos) + '\n');
        forwarding_ops::append_sample(number, pos);
    }
    void append_message(sampling::run_message kind, std::string_view utf8_line) override {
        record(utf8_line);
        forwarding_ops::append_message(kind, utf8_line);
    }

    QString appended() const {
        std::lock_guard lock(mutex_);
        return QString::fromStdString(appended_);
    }

private:
    void record(std::string_view text) {
        std::lock_guard lock(mutex_);
        appended_ += text;
    }

    mutable std::mutex mutex_;
    std::string appended_;
};

struct storm_fixture {
    std::atomic<bool> is_running{false};
    main_window root;
    recording_ops ops{root};
    x11::xcb_pointer_reader mausu;
    test_support::worker_census workers;
    sampling::sampling_run run{
        ops, mausu, is_running, {sampling::sampling_run::real_hooks().sleep, workers.launch()}};

    storm_fixture() {
        root.connect_actions(run);
        ops.watch(run);
    }
};

QStringList lines_without_blanks(const QString& text) {
    // Return pressed in the output area adds empty lines of the user's own.
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

class test_storm : public QObject {
    Q_OBJECT

private slots:
    void random_actions_keep_the_run_consistent_data();
    void random_actions_keep_the_run_consistent();

private:
    void verify_consistent(storm_fixture& f, int step);
};

void test_storm::random_actions_keep_the_run_consistent_data() {
    QTest::addColumn<unsigned>("seed");
    for (const unsigned seed : {1U, 2U, 3U}) {
        QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(seed))) << seed;
    }
    if (qEnvironmentVariableIsSet("MOUSE_COORDS_STORM_SEED")) {
        const unsigned seed = qEnvironmentVariableIntValue("MOUSE_COORDS_STORM_SEED");
        QTest::newRow(qPrintable(QStringLiteral("seed %1 (replay)").arg(seed))) << seed;
    }
}

void test_storm::random_actions_keep_the_run_consistent() {
    QFETCH(unsigned, seed);
    std::mt19937 random(seed);
    const auto pick = [&random](const auto& choices) {
        std::uniform_int_distribution<std::size_t> index(0, std::size(choices) - 1);
        return choices[index(random)];
    };
    static const char* const counts[] = {"0",  "1",   "2", "3", "5",  "8",
                                         "２", "007", "",  "x", "-1", "²"};
    static const char* const intervals[] = {"0", "0.001", "0.002", ".005", "0.01",
                                            "",  "a",     "-1",    "inf"};

    storm_fixture f;
    f.root.show();
    f.root.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&f.root));
    const QList<QWidget*> focus_targets = {f.root.entry_count, f.root.entry_time, f.root.btn_start,
                                           f.root.text_output, &f.root};

    for (int step = 0; step < 300; ++step) {
        switch (std::uniform_int_distribution<int>(0, 5)(random)) {
        case 0:
            f.root.entry_count->setText(utf8(pick(counts)));
            break;
        case 1:
            f.root.entry_time->setText(utf8(pick(intervals)));
            break;
        case 2:
            QTest::mouseClick(f.root.btn_start, Qt::LeftButton);
            break;
        case 3: {
            QWidget* target = pick(focus_targets);
            target->setFocus();
            QTest::keyClick(f.root.focusWidget() != nullptr ? f.root.focusWidget() : &f.root,
                            Qt::Key_Return);
            break;
        }
        case 4:
            QTest::mouseClick(f.root.btn_stop, Qt::LeftButton);
            break;
        default:
            QTest::qWait(std::uniform_int_distribution<int>(0, 15)(random));
            break;
        }
        QCoreApplication::processEvents();
        verify_consistent(f, step);
        if (QTest::currentTestFailed()) {
            qWarning("storm failed at step %d; replay with MOUSE_COORDS_STORM_SEED=%u", step,
                     seed);
            break;
        }
    }
    // Also after a failure: the fixture must outlive every worker.
    f.workers.wait_until_none_or_abort();
    verify_consistent(f, -1);
}

void test_storm::verify_consistent(storm_fixture& f, int step) {
    const QString at = QStringLiteral("step %1").arg(step);
    if (f.workers.alive() == 0) {
        QVERIFY2(!f.is_running, qPrintable(at));
        QVERIFY2(f.root.btn_start->isEnabled(), qPrintable(at));
        QVERIFY2(!f.root.btn_stop->isEnabled(), qPrintable(at));
    }
    // Everything written is in the output, in order, with nothing between.
    const QStringList written = lines_without_blanks(f.ops.appended());
    const QStringList shown = lines_without_blanks(f.root.text_output->toPlainText());
    // The worker records a line just before handing it to the window, so the window may be
    // one line behind.
    const bool is_prefix = shown == written.mid(0, shown.size());
    QVERIFY2(is_prefix && shown.size() + 1 >= written.size(),
             qPrintable(at + QStringLiteral(": shown\n") + shown.join(QLatin1Char('\n')) +
                        QStringLiteral("\nwritten\n") + written.join(QLatin1Char('\n'))));

    // One run at most: samples numbered from 1 without gap or repeat, then at most one
    // closing line.
    static const QRegularExpression sample(QStringLiteral("^(\\d+)回目: \\(\\d+, \\d+\\)$"));
    int expected_number = 1;
    int closing_lines = 0;
    for (const QString& line : written) {
        const QRegularExpressionMatch match = sample.match(line);
        if (match.hasMatch()) {
            QVERIFY2(closing_lines == 0, qPrintable(at + QStringLiteral(": sample after end")));
            QVERIFY2(match.captured(1).toInt() == expected_number,
                     qPrintable(at + QStringLiteral(": ") + line));
            ++expected_number;
        } else {
            ++closing_lines;
            QVERIFY2(closing_lines == 1, qPrintable(at + QStringLiteral(": two closing lines")));
        }
    }
}

MOUSE_COORDS_X11_TEST_MAIN(test_storm, QApplication)
#include "test_storm.moc"
