// What the window tells assistive technology of a run, caught where Qt hands its events to the
// platform's bridge: the lines it announces, and the order of an entry's focus and caret.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTimer>

#include "sampling/sampling_run.hpp"
#include "support/held_sleep.hpp"
#include "support/private_display.hpp"
#include "support/scripted_reader.hpp"
#include "support/utf8.hpp"
#include "support/wait_for.hpp"
#include "support/worker_census.hpp"
#include "window/main_window.hpp"
#include "window/output_announcer.hpp"

using sampling::position;

namespace {

using test_support::utf8;

QStringList utf8_list(std::initializer_list<const char*> texts) {
    QStringList list;
    for (const char* text : texts) {
        list << utf8(text);
    }
    return list;
}

// Every accessibility event of the application while it lives, in order, instead of the
// platform's bridge.
class accessibility_events {
public:
    struct event {
        QAccessible::Event type;
        QObject* object;
        QString text; // an announcement's line, an insertion's text
    };

    accessibility_events()
        : previous_(start_recording(this)) {}
    ~accessibility_events() {
        QAccessible::installUpdateHandler(previous_);
        instance_ = nullptr;
    }
    accessibility_events(const accessibility_events&) = delete;
    accessibility_events& operator=(const accessibility_events&) = delete;

    // The lines told to be spoken, as announcements (Qt 6.8 and later) or notifications shown.
    [[nodiscard]] QStringList announcements() const {
        QStringList lines;
        for (const event& e : events) {
            if (e.type == told) {
                lines << e.text;
            }
        }
        return lines;
    }
    [[nodiscard]] std::vector<event> of(QObject* object) const {
        std::vector<event> found;
        std::copy_if(events.begin(), events.end(), std::back_inserter(found),
                     [object](const event& e) { return e.object == object; });
        return found;
    }

    std::vector<event> events;

#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    static constexpr QAccessible::Event told = QAccessible::Announcement;
#else
    static constexpr QAccessible::Event told = QAccessible::ObjectShow;
#endif

private:
    static QAccessible::UpdateHandler start_recording(accessibility_events* events) {
        instance_ = events;
        return QAccessible::installUpdateHandler(&record);
    }
    static void record(QAccessibleEvent* e) {
        event entry{e->type(), e->object(), QString()};
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
        if (e->type() == QAccessible::Announcement) {
            entry.text = static_cast<QAccessibleAnnouncementEvent*>(e)->message();
        }
#else
        QAccessibleInterface* shown = e->accessibleInterface();
        if (e->type() == QAccessible::ObjectShow && shown != nullptr &&
            shown->role() == QAccessible::Notification) {
            entry.text = shown->text(QAccessible::Name);
        } else if (e->type() == QAccessible::ObjectShow) {
            entry.type = QAccessible::InvalidEvent; // a widget shown, nothing told
        }
#endif
        if (e->type() == QAccessible::TextInserted) {
            entry.text = static_cast<QAccessibleTextInsertEvent*>(e)->textInserted();
        }
        instance_->events.push_back(entry);
    }

    static inline accessibility_events* instance_ = nullptr;
    const QAccessible::UpdateHandler previous_;
};

// The real window and run, which calls the window itself as in the program; the reader is
// scripted and the sleep is the test's.
struct window_fixture {
    std::atomic<bool> is_running{false};
    main_window root;
    test_support::scripted_reader mausu;
    test_support::held_sleep sleep;
    test_support::worker_census workers;
    sampling::sampling_run run{root, mausu, is_running, {std::ref(sleep), workers.launch()}};

    window_fixture() { root.connect_actions(run); }
};

} // namespace

class test_spoken_output : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void each_line_is_told_as_shown_data();
    void each_line_is_told_as_shown();
    void a_stop_is_told_after_the_readings_before_it();
    void readings_faster_than_speech_leave_the_newest_and_the_end();
    void a_held_reading_is_told_when_its_turn_comes();
    void each_run_tells_its_first_readings();
    void the_output_tells_of_its_lines_a_frame_at_a_time();
    void an_entry_tells_its_focus_before_its_caret_data();
    void an_entry_tells_its_focus_before_its_caret();
    void the_output_caret_rests_on_the_newest_line_data();
    void the_output_caret_rests_on_the_newest_line();

private:
    void start(const char* count, const char* interval);
    void wait_until_idle();
    [[nodiscard]] QStringList shown_lines() const;

    std::unique_ptr<window_fixture> f_;
    std::unique_ptr<accessibility_events> events_;
};

void test_spoken_output::initTestCase() {
    // Qt's bridge takes a moment to find the accessibility bus, which a desktop starts (as
    // scripts/test.sh does), and tells assistive technology nothing without it.
    QVERIFY2(test_support::wait_for([] { return QAccessible::isActive(); }, 5000),
             "Qt's accessibility is off after 5 s: no accessibility bus, or Qt not told to use it "
             "(QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1, or a screen reader on the bus)");
}

void test_spoken_output::init() {
    f_ = std::make_unique<window_fixture>();
    f_->root.show();
    f_->root.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&f_->root));
    events_ = std::make_unique<accessibility_events>();
}

void test_spoken_output::cleanup() {
    f_->sleep.release();
    f_->workers.wait_until_none_or_abort();
    events_.reset();
    f_.reset();
}

void test_spoken_output::start(const char* count, const char* interval) {
    f_->root.entry_count->setText(utf8(count));
    f_->root.entry_time->setText(utf8(interval));
    QTest::mouseClick(f_->root.btn_start, Qt::LeftButton);
}

void test_spoken_output::wait_until_idle() {
    // In an event loop of its own, as the program waits: QTest's waits sleep between rounds,
    // and the run waits for the window in each of its lines.
    QEventLoop loop;
    QTimer poll;
    connect(&poll, &QTimer::timeout, &loop, [this, &loop] {
        if (!f_->run.is_worker_alive()) {
            loop.quit();
        }
    });
    poll.start(1);
    QTimer::singleShot(10000, &loop, [&loop] { loop.exit(1); });
    QVERIFY2(loop.exec() == 0, "the run did not end within 10 s");
}

QStringList test_spoken_output::shown_lines() const {
    return f_->root.text_output->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void test_spoken_output::each_line_is_told_as_shown_data() {
    QTest::addColumn<QString>("count");
    QTest::addColumn<QString>("interval");
    QTest::addColumn<int>("readings"); // scripted; the failure after them
    QTest::addColumn<QStringList>("told");
    QTest::newRow("three readings and the end")
        << utf8("3") << utf8("0.5") << 3
        << utf8_list({"1回目: (10, 20)", "2回目: (30, 40)", "3回目: (50, 60)",
                      "プログラムは正常に終了しました"});
    QTest::newRow("count zero") << utf8("0") << utf8("1") << 0
                                << utf8_list({"プログラムは正常に終了しました"});
    QTest::newRow("a count refused")
        << utf8("x") << utf8("0.5") << 0 << utf8_list({"どちらかの入力に誤りがあります"});
    QTest::newRow("an interval refused")
        << utf8("3") << utf8("") << 0 << utf8_list({"どちらかの入力に誤りがあります"});
    QTest::newRow("an interval out of range")
        << utf8("3") << utf8("-1") << 0
        << utf8_list(
               {"エラーが発生しました: 時間は 0 秒以上 9223372036 秒以下の数で入力してください"});
    QTest::newRow("a reading that fails")
        << utf8("3") << utf8("0") << 1
        << utf8_list({"1回目: (10, 20)", "エラーが発生しました: no pointer"});
}

void test_spoken_output::each_line_is_told_as_shown() {
    QFETCH(QString, count);
    QFETCH(QString, interval);
    QFETCH(int, readings);
    QFETCH(QStringList, told);
    const position places[] = {{10, 20}, {30, 40}, {50, 60}};
    for (int k = 0; k < readings; ++k) {
        f_->mausu.script.emplace_back(places[k]);
    }
    f_->mausu.script.emplace_back(std::string("no pointer"));

    start(count.toUtf8().constData(), interval.toUtf8().constData());
    wait_until_idle();

    QCOMPARE(events_->announcements(), told);
    QCOMPARE(shown_lines(), told);
}

void test_spoken_output::a_stop_is_told_after_the_readings_before_it() {
    f_->mausu.script = {position{1, 2}, position{3, 4}, position{5, 6}};
    f_->sleep.hold();
    f_->sleep.allow(1);
    start("3", "0");
    QVERIFY(test_support::wait_for([this] { return f_->sleep.entered() == 2; }));
    QTRY_VERIFY(f_->root.btn_stop->isEnabled());
    QTest::mouseClick(f_->root.btn_stop, Qt::LeftButton);
    f_->sleep.release();
    wait_until_idle();

    // The reading that was waiting is still taken.
    const QStringList told = utf8_list({"1回目: (1, 2)", "2回目: (3, 4)", "強制停止されました"});
    QCOMPARE(events_->announcements(), told);
    QCOMPARE(shown_lines(), told);
}

void test_spoken_output::readings_faster_than_speech_leave_the_newest_and_the_end() {
    // Ten readings within milliseconds, far less than the spacing of what is told.
    for (int k = 1; k <= 10; ++k) {
        f_->mausu.script.emplace_back(position{k, 2 * k});
    }
    start("10", "0");
    wait_until_idle();

    static_assert(output_announcer::reading_burst == 3);
    QCOMPARE(events_->announcements(),
             utf8_list({"1回目: (1, 2)", "2回目: (2, 4)", "3回目: (3, 6)", "10回目: (10, 20)",
                        "プログラムは正常に終了しました"}));
    QCOMPARE(shown_lines().size(), 11);
}

void test_spoken_output::a_held_reading_is_told_when_its_turn_comes() {
    for (int k = 1; k <= 5; ++k) {
        f_->mausu.script.emplace_back(position{k, k});
    }
    f_->sleep.hold();
    f_->sleep.allow(4);
    start("5", "0");
    QVERIFY(test_support::wait_for([this] { return f_->sleep.entered() == 5; }));
    QCOMPARE(events_->announcements(),
             utf8_list({"1回目: (1, 1)", "2回目: (2, 2)", "3回目: (3, 3)"}));

    // While the run waits, the newest reading is told once the spacing has passed.
    const auto spacing_ms = static_cast<int>(output_announcer::reading_spacing.count());
    QVERIFY2(test_support::wait_for([this] { return events_->announcements().size() == 4; },
                                    spacing_ms + 3000),
             "the held 4th reading was not told within the spacing and 3 s");
    QCOMPARE(events_->announcements().last(), utf8("4回目: (4, 4)"));

    f_->sleep.release();
    wait_until_idle();
    QCOMPARE(events_->announcements().mid(4),
             utf8_list({"5回目: (5, 5)", "プログラムは正常に終了しました"}));
}

void test_spoken_output::each_run_tells_its_first_readings() {
    // A run faster than speech, then at once another: its start is news of its own.
    for (int k = 1; k <= 13; ++k) {
        f_->mausu.script.emplace_back(position{k, k});
    }
    start("10", "0");
    wait_until_idle();
    start("3", "0");
    wait_until_idle();

    QCOMPARE(events_->announcements().mid(5),
             utf8_list({"1回目: (11, 11)", "2回目: (12, 12)", "3回目: (13, 13)",
                        "プログラムは正常に終了しました"}));
}

void test_spoken_output::the_output_tells_of_its_lines_a_frame_at_a_time() {
    // At interval 0 lines come far faster than frames: an event for each would swamp a
    // screen reader (Orca 43 then drops what comes after them, the closing line among it).
    constexpr int count = 4000;
    for (int k = 0; k < count; ++k) {
        f_->mausu.script.emplace_back(position{k % 1280, k % 1024});
    }
    start(std::to_string(count).c_str(), "0");
    wait_until_idle();
    QPlainTextEdit* output = f_->root.text_output;
    QTRY_VERIFY(output->viewport()->updatesEnabled());

    QString inserted;
    int insertions = 0;
    for (const auto& e : events_->of(output)) {
        if (e.type == QAccessible::TextInserted) {
            inserted += e.text;
            ++insertions;
        }
    }
    // Qt reports a line feed in an insertion as U+2029, as QTextCursor::selectedText() does.
    inserted.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    QCOMPARE(inserted, output->toPlainText());
    QVERIFY2(insertions < count / 2, qPrintable(QStringLiteral("%1 insertions").arg(insertions)));
    const auto scrolls = events_->of(output->verticalScrollBar()).size();
    QVERIFY2(scrolls < count / 2, qPrintable(QStringLiteral("%1 scroll events").arg(scrolls)));
}

void test_spoken_output::an_entry_tells_its_focus_before_its_caret_data() {
    QTest::addColumn<bool>("is_backwards");
    QTest::newRow("Tab from the count into the empty interval") << false;
    QTest::newRow("Shift+Tab from Start into the empty interval") << true;
}

void test_spoken_output::an_entry_tells_its_focus_before_its_caret() {
    // A screen reader that hears of the caret in an entry first takes the entry for focused
    // already, and says nothing of its focus (Orca 43 with Qt 6.4).
    QFETCH(bool, is_backwards);
    main_window& root = f_->root;
    QWidget* from = is_backwards ? static_cast<QWidget*>(root.btn_start) : root.entry_count;
    from->setFocus();
    QTRY_VERIFY(from->hasFocus());
    events_->events.clear();

    QTest::keyClick(from, Qt::Key_Tab, is_backwards ? Qt::ShiftModifier : Qt::NoModifier);

    QTRY_VERIFY(root.entry_time->hasFocus());
    const auto told = events_->of(root.entry_time);
    const auto focus = std::find_if(told.begin(), told.end(),
                                    [](const auto& e) { return e.type == QAccessible::Focus; });
    QVERIFY(focus != told.end());
    const auto caret = std::find_if(told.begin(), told.end(), [](const auto& e) {
        return e.type == QAccessible::TextCaretMoved;
    });
    QVERIFY2(caret == told.end() || caret > focus, "the caret was told before the focus");
}

void test_spoken_output::the_output_caret_rests_on_the_newest_line_data() {
    QTest::addColumn<bool>("is_output_focused");
    QTest::addColumn<bool>("is_caret_moved_by_the_user");
    QTest::addColumn<QString>("line_at_caret");
    QTest::addColumn<int>("column");
    QTest::newRow("run started from an entry")
        << false << false << utf8("プログラムは正常に終了しました") << 0;
    QTest::newRow("run started from an entry, caret put in the first line by the user")
        << false << true << utf8("1回目: (1, 1)") << 2;
    // There it follows the lines to the end, as before.
    QTest::newRow("run started from the output") << true << false << QString() << 0;
}

void test_spoken_output::the_output_caret_rests_on_the_newest_line() {
    // A screen reader arriving in the output area reads the line at its caret.
    QFETCH(bool, is_output_focused);
    QFETCH(bool, is_caret_moved_by_the_user);
    QFETCH(QString, line_at_caret);
    QFETCH(int, column);
    main_window& root = f_->root;
    QPlainTextEdit* output = root.text_output;
    f_->mausu.script = {position{1, 1}, position{2, 2}, position{3, 3}};
    f_->sleep.hold();
    f_->sleep.allow(1);
    root.entry_count->setText(utf8("3"));
    root.entry_time->setText(utf8("0"));
    // Return starts the run and leaves the focus where it is.
    QWidget* focused = is_output_focused ? static_cast<QWidget*>(output) : root.entry_count;
    focused->setFocus();
    QTRY_VERIFY(focused->hasFocus());
    QTest::keyClick(focused, Qt::Key_Return);
    QVERIFY(test_support::wait_for([this] { return f_->sleep.entered() == 2; }));
    if (is_caret_moved_by_the_user) {
        QTextCursor caret = output->textCursor();
        caret.setPosition(column);
        output->setTextCursor(caret);
    }
    f_->sleep.release();
    wait_until_idle();
    QTRY_VERIFY(output->viewport()->updatesEnabled());

    QVERIFY(focused->hasFocus());
    const QTextCursor caret = output->textCursor();
    QCOMPARE(caret.block().text(), line_at_caret);
    QCOMPARE(caret.positionInBlock(), column);
}

MOUSE_COORDS_X11_TEST_MAIN(test_spoken_output, QApplication)
#include "test_spoken_output.moc"
