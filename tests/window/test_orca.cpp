// The window as a blind user hears it: the program started as a desktop starts it, beside a
// real Orca (run_with_orca.sh), driven with the keyboard alone, and what Orca speaks read from
// its debug log. The test checks that the window's own texts are spoken, and in which order;
// Orca's words around them, and how espeak-ng reads them, are Orca's and Debian's.
#include <algorithm>
#include <optional>

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include "support/accessibility_tree.hpp"
#include "support/run_tool.hpp"
#include "support/utf8.hpp"

namespace {

using test_support::utf8;

const QString finished = utf8("プログラムは正常に終了しました");

// Where the test puts the pointer, and so what every reading reads.
constexpr int pointer_x = 1201;
constexpr int pointer_y = 1003;

QString reading(int number) {
    return utf8("%1回目: (%2, %3)").arg(number).arg(pointer_x).arg(pointer_y);
}

// What Orca has spoken so far, from the lines "SPEECH OUTPUT: '…'" of its debug log.
QStringList spoken() {
    QFile log(qEnvironmentVariable("MOUSE_COORDS_ORCA_LOG"));
    QStringList utterances;
    if (!log.open(QIODevice::ReadOnly)) {
        return utterances;
    }
    static const QRegularExpression utterance(QStringLiteral("SPEECH OUTPUT: '(.*?)' ?\\{"));
    for (const QByteArray& line : log.readAll().split('\n')) {
        const QRegularExpressionMatch match = utterance.match(QString::fromUtf8(line));
        if (match.hasMatch()) {
            utterances << match.captured(1);
        }
    }
    return utterances;
}

// Runs xdotool on the test's display; true when it succeeded.
bool xdotool(const QStringList& arguments) {
    return test_support::run_tool(QStringLiteral("xdotool"), arguments).has_succeeded();
}

bool press(const QString& keys) {
    return xdotool({QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("50"), keys});
}

bool type(const QString& text) {
    return xdotool(
        {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("50"), text});
}

} // namespace

class test_orca : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void the_interval_is_heard_on_the_first_tab();
    void a_run_started_with_return_from_the_interval_is_heard();
    void the_output_reads_its_newest_line_on_tab();
    void a_refused_start_is_heard();
    void a_run_stopped_with_stop_is_heard();
    void a_run_faster_than_speech_is_heard_to_its_end();
    void every_text_query_is_answered();

private:
    // Waits until Orca has said each text, as part of an utterance, in this order, after what
    // it had said when the test began or at the last text awaited. False after timeout_ms, with
    // what Orca said meanwhile.
    [[nodiscard]] bool hears(const QStringList& texts, int timeout_ms = 15000);
    // Waits until Orca's log has stood still for a third of a second: Orca has worked through
    // the events it had. False, with a word, when it never does within 10 s.
    [[nodiscard]] static bool orca_goes_quiet();
    // The utterances since the test began.
    [[nodiscard]] QStringList heard() const { return spoken().mid(start_of_test_); }

    QProcess window_;
    qsizetype start_of_test_ = 0;
    qsizetype heard_until_ = 0;
};

void test_orca::initTestCase() {
    QVERIFY2(!qEnvironmentVariableIsEmpty("MOUSE_COORDS_ORCA_LOG"),
             "run by run_with_orca.sh, which starts Orca and names its log");
    // Outside the window, where the pointer changes nothing Orca says.
    QVERIFY(xdotool(
        {QStringLiteral("mousemove"), QString::number(pointer_x), QString::number(pointer_y)}));
}

void test_orca::init() {
    start_of_test_ = heard_until_ = spoken().size();
    // As a desktop starts it: the command without options, without any word on accessibility
    // but the screen reader's on the bus.
    window_.setProcessChannelMode(QProcess::MergedChannels);
    window_.start(QStringLiteral(MOUSE_COORDS_BINARY), {});
    QVERIFY(window_.waitForStarted());
    // The window manager gives the new window the focus, and Orca says where it is.
    QVERIFY2(hears({utf8("カウント回数:")}), "Orca never told the count entry's focus");
}

void test_orca::cleanup() {
    window_.kill();
    window_.waitForFinished();
    // Qt warns of every offset out of range a screen reader asks about: shown only when it
    // may tell why a test failed.
    if (QTest::currentTestFailed()) {
        qWarning("the window wrote: %s", window_.readAll().constData());
    }
}

bool test_orca::hears(const QStringList& texts, int timeout_ms) {
    const QDeadlineTimer deadline(timeout_ms);
    qsizetype next = 0;
    for (;;) {
        const QStringList utterances = spoken();
        for (; heard_until_ < utterances.size() && next < texts.size(); ++heard_until_) {
            while (next < texts.size() && utterances[heard_until_].contains(texts[next])) {
                ++next;
            }
        }
        if (next == texts.size()) {
            return true;
        }
        if (deadline.hasExpired()) {
            qWarning("waited %d ms for Orca to say, in order: %s; it said: %s", timeout_ms,
                     qPrintable(texts.join(QStringLiteral(" | "))),
                     qPrintable(heard().join(QStringLiteral(" | "))));
            return false;
        }
        QTest::qWait(50);
    }
}

bool test_orca::orca_goes_quiet() {
    const QString log = qEnvironmentVariable("MOUSE_COORDS_ORCA_LOG");
    const QDeadlineTimer deadline(10000);
    qint64 size = -1;
    QDeadlineTimer quiet(0);
    while (!deadline.hasExpired()) {
        const qint64 now = QFileInfo(log).size();
        if (now != size) {
            size = now;
            quiet.setRemainingTime(333);
        } else if (quiet.hasExpired()) {
            return true;
        }
        QTest::qWait(20);
    }
    qWarning("Orca's log kept growing for 10 s: Orca never had a moment without events");
    return false;
}

void test_orca::the_interval_is_heard_on_the_first_tab() {
    QVERIFY(type(QStringLiteral("3")));
    QVERIFY(press(QStringLiteral("Tab")));
    QVERIFY(hears({utf8("カウント時間（秒）:")}));
}

void test_orca::a_run_started_with_return_from_the_interval_is_heard() {
    QVERIFY(type(QStringLiteral("3")));
    QVERIFY(press(QStringLiteral("Tab")));
    QVERIFY(type(QStringLiteral("0.5")));
    QVERIFY(press(QStringLiteral("Return")));
    // The last reading and the closing line come within a millisecond of each other.
    QVERIFY(hears({reading(1), reading(2), reading(3), finished}));
}

void test_orca::the_output_reads_its_newest_line_on_tab() {
    QVERIFY(type(QStringLiteral("1")));
    QVERIFY(press(QStringLiteral("Tab")));
    QVERIFY(type(QStringLiteral("0")));
    QVERIFY(press(QStringLiteral("Return")));
    QVERIFY(hears({finished}));
    // The closing line is told a moment before Start is enabled again: a Tab in between would
    // go to Stop, and on from there when Stop is disabled.
    test_support::accessibility_tree tree;
    const auto app = tree.application_of(window_.processId());
    QVERIFY2(app, qPrintable(tree.error()));
    const auto start = tree.find(*app, utf8("開始"), test_support::button_roles());
    QVERIFY2(start, qPrintable(tree.error()));
    const QDeadlineTimer deadline(10000);
    while (!tree.is_enabled(*start)) {
        QVERIFY2(!deadline.hasExpired(), "開始 was not enabled again within 10 s");
        QTest::qWait(20);
    }
    // To Start, then to the output, which Orca reads at its caret. A user takes a moment
    // before that second Tab, in which Orca works through what the output told it while it had
    // no focus: a caret move that Orca comes to only once the output has the focus makes Orca 51
    // take the output for focused already, and the focus itself for no news.
    QVERIFY(press(QStringLiteral("Tab")));
    QVERIFY(hears({utf8("開始")}));
    QVERIFY(orca_goes_quiet());
    QVERIFY(press(QStringLiteral("Tab")));
    QVERIFY(hears({utf8("出力:"), finished}));
}

void test_orca::a_refused_start_is_heard() {
    QVERIFY(type(QStringLiteral("x")));
    QVERIFY(press(QStringLiteral("Return")));
    QVERIFY(hears({utf8("どちらかの入力に誤りがあります")}));
}

void test_orca::a_run_stopped_with_stop_is_heard() {
    QVERIFY(type(QStringLiteral("100")));
    QVERIFY(press(QStringLiteral("Tab")));
    QVERIFY(type(QStringLiteral("0.5")));
    // Start with Space; the focus goes on to Stop.
    QVERIFY(press(QStringLiteral("Tab")));
    QVERIFY(hears({utf8("開始")}));
    QVERIFY(press(QStringLiteral("space")));
    QVERIFY(hears({utf8("停止"), reading(1)}));
    QVERIFY(press(QStringLiteral("space")));
    QVERIFY(hears({utf8("強制停止されました")}));

    // The readings heard come in order, and the last one written comes before the stop: the
    // stop lets the reading already waiting be taken.
    test_support::accessibility_tree tree;
    const auto app = tree.application_of(window_.processId());
    QVERIFY2(app, qPrintable(tree.error()));
    const auto output = tree.find(*app, utf8("出力:"), test_support::entry_roles());
    QVERIFY2(output, qPrintable(tree.error()));
    const QStringList shown =
        tree.text(*output).value_or(QString()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY2(shown.size() >= 2, qPrintable(shown.join(QStringLiteral(" | "))));
    QCOMPARE(shown.last(), utf8("強制停止されました"));
    const QStringList readings = heard().filter(utf8("回目: ("));
    QStringList in_order;
    for (const QString& line : shown) {
        if (std::any_of(readings.begin(), readings.end(),
                        [&line](const QString& heard) { return heard.contains(line); })) {
            in_order << line;
        }
    }
    QVERIFY2(in_order.size() == readings.size(), qPrintable(readings.join(QStringLiteral(" | "))));
    QVERIFY2(in_order.contains(shown[shown.size() - 2]), "the last reading was not heard");
    heard_until_ = start_of_test_;
    QVERIFY(hears(in_order + QStringList{utf8("強制停止されました")}, 0));
}

void test_orca::a_run_faster_than_speech_is_heard_to_its_end() {
    constexpr int count = 3000;
    QVERIFY(type(QString::number(count)));
    QVERIFY(press(QStringLiteral("Tab")));
    QVERIFY(type(QStringLiteral("0")));
    QVERIFY(press(QStringLiteral("Return")));
    QVERIFY(hears({reading(1), reading(count), finished}, 30000));
    // Not a queue of thousands: the first readings, the newest now and then, and the end.
    const QStringList readings = heard().filter(utf8("回目: ("));
    QVERIFY2(readings.size() < 50, qPrintable(readings.join(QStringLiteral(" | "))));
}

void test_orca::every_text_query_is_answered() {
    // Text in all three, and a screen reader's every question of them: the text at, before and
    // after each offset from -1 (the end) to one past the end, by every boundary.
    QVERIFY(type(QStringLiteral("2")));
    QVERIFY(press(QStringLiteral("Tab")));
    QVERIFY(type(QStringLiteral("0.5")));
    QVERIFY(press(QStringLiteral("Return")));
    test_support::accessibility_tree tree;
    const auto app = tree.application_of(window_.processId());
    QVERIFY2(app, qPrintable(tree.error()));
    const auto output = tree.find(*app, utf8("出力:"), test_support::entry_roles());
    QVERIFY2(output, qPrintable(tree.error()));
    const QDeadlineTimer deadline(10000);
    while (!tree.text(*output).value_or(QString()).endsWith(finished + QLatin1Char('\n'))) {
        QVERIFY2(!deadline.hasExpired(), "the run did not end within 10 s");
        QTest::qWait(50);
    }
    const QStringList methods = {QStringLiteral("GetTextAtOffset"),
                                 QStringLiteral("GetTextBeforeOffset"),
                                 QStringLiteral("GetTextAfterOffset")};
    for (const char* name : {"カウント回数:", "カウント時間（秒）:", "出力:"}) {
        const auto control = tree.find(*app, utf8(name), test_support::entry_roles());
        QVERIFY2(control, qPrintable(tree.error()));
        const int count = static_cast<int>(tree.text(*control).value_or(QString()).size());
        QVERIFY2(count > 0, name);
        for (int offset = -1; offset <= count + 1; ++offset) {
            for (unsigned boundary = 0; boundary <= 6; ++boundary) {
                for (const QString& method : methods) {
                    QVERIFY2(tree.text_around(*control, method, offset, boundary),
                             qPrintable(QStringLiteral("%1 %2(%3, %4) got no answer in time")
                                            .arg(utf8(name), method)
                                            .arg(offset)
                                            .arg(boundary)));
                }
            }
        }
    }
    // And the window still listens, and Orca still hears it.
    QVERIFY(press(QStringLiteral("shift+Tab")));
    QVERIFY(hears({utf8("カウント回数:")}));
}

QTEST_GUILESS_MAIN(test_orca)
#include "test_orca.moc"
