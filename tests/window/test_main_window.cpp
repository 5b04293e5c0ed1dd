#include <atomic>
#include <memory>

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

#include "sampling/sampling_run.hpp"
#include "support/counting_ops.hpp"
#include "support/forwarding_ops.hpp"
#include "support/held_sleep.hpp"
#include "support/private_display.hpp"
#include "support/utf8.hpp"
#include "support/wait_for.hpp"
#include "support/worker_census.hpp"
#include "support/x_test_client.hpp"
#include "window/japanese_qt_texts.hpp"
#include "window/main_window.hpp"
#include "x11/xcb_pointer_reader.hpp"

using sampling::position;

namespace {

using test_support::utf8;

const QString finished = utf8("プログラムは正常に終了しました\n");

// The real window, reader and run; only the sleep is the test's, and each sleep moves the
// pointer to the next scripted place before it returns.
struct window_fixture {
    std::atomic<bool> is_running{false};
    main_window root;
    test_support::counting_ops ops{root};
    x11::xcb_pointer_reader mausu;
    test_support::x_test_client pointer;
    test_support::held_sleep sleep;
    test_support::worker_census workers;
    std::vector<position> places;
    std::size_t next_place = 0;
    sampling::sampling_run run{ops, mausu, is_running, hooks()};

    window_fixture() {
        root.connect_actions(run);
        ops.watch(run);
    }

    sampling::sampling_run::hooks hooks() {
        return {[this](std::chrono::nanoseconds ti, const std::stop_token& stop) {
                    sleep(ti, stop);
                    if (next_place < places.size()) {
                        pointer.warp_pointer(places[next_place].x, places[next_place].y);
                        ++next_place;
                    }
                },
                workers.launch()};
    }
};

} // namespace

class test_main_window : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void state_after_start_up();
    void window_holds_its_widgets_whatever_the_font();
    void layout_follows_the_captions_in_order();
    void output_area_holds_forty_columns_and_twelve_lines();
    void run_lists_the_pointer_positions();
    void long_output_shows_its_end_data();
    void long_output_shows_its_end();
    void real_sleep_run_lists_the_pointer_positions();
    void count_zero_writes_only_the_closing_message();
    void rejected_input_clears_earlier_output();
    void superscript_count_takes_the_failure_path();
    void start_and_return_during_a_run_change_nothing();
    void stop_during_a_sleep_data();
    void stop_during_a_sleep();
    void return_starts_a_run_from_every_widget_data();
    void return_starts_a_run_from_every_widget();
    void keypad_enter_is_not_bound();
    void one_return_clears_the_output_once_data();
    void one_return_clears_the_output_once();
    void lines_go_to_the_end_wherever_the_caret_is();
    void focus_goes_from_button_to_button_data();
    void focus_goes_from_button_to_button();
    void resizing_moves_and_stretches_nothing();
    void tab_goes_round_in_visual_order_data();
    void tab_goes_round_in_visual_order();
    void assistive_technology_sees_names_roles_and_states();
    void edit_menus_speak_japanese_data();
    void edit_menus_speak_japanese();

private:
    void fill(const char* count, const char* interval);
    void wait_until_idle();
    void verify_idle();

    std::unique_ptr<window_fixture> f_;
};

void test_main_window::init() {
    f_ = std::make_unique<window_fixture>();
    f_->pointer.warp_pointer(0, 0);
    f_->root.show();
    f_->root.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&f_->root));
}

void test_main_window::cleanup() {
    f_->sleep.release();
    f_->workers.wait_until_none_or_abort();
    f_.reset();
}

void test_main_window::fill(const char* count, const char* interval) {
    f_->root.entry_count->setText(utf8(count));
    f_->root.entry_time->setText(utf8(interval));
}

void test_main_window::wait_until_idle() {
    QTRY_VERIFY_WITH_TIMEOUT(!f_->run.is_worker_alive(), 5000);
}

void test_main_window::verify_idle() {
    QVERIFY(!f_->is_running);
    QVERIFY(f_->root.btn_start->isEnabled());
    QVERIFY(!f_->root.btn_stop->isEnabled());
}

void test_main_window::state_after_start_up() {
    main_window& root = f_->root;
    QCOMPARE(root.windowTitle(), utf8("マウス座標取得プログラム"));
    // Where the session's font lets the widgets fit; where they need more, the window grows
    // to hold them (window_holds_its_widgets_whatever_the_font).
    QCOMPARE(root.size(), QSize(400, 350).expandedTo(root.layout()->sizeHint()));
    QVERIFY(root.entry_count->text().isEmpty());
    QVERIFY(root.entry_time->text().isEmpty());
    QVERIFY(root.text_output->toPlainText().isEmpty());
    QVERIFY(!root.text_output->isReadOnly());
    QCOMPARE(root.text_output->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(root.text_output->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(root.btn_start->text(), utf8("開始"));
    QCOMPARE(root.btn_stop->text(), utf8("停止"));
    verify_idle();
}

// A font with tall lines, such as Noto Sans CJK, a Japanese desktop's usual sans-serif, makes
// the widgets' natural heights add up to more than 350 pixels: the window opens as large as they
// need, every one of them whole, the output area's last line (where the newest reading is
// shown) among them.
void test_main_window::window_holds_its_widgets_whatever_the_font() {
    const QFont font = QApplication::font();
    QFont tall = font;
    tall.setFamily(QStringLiteral("Noto Sans CJK JP"));
    QApplication::setFont(tall);
    const auto restore = qScopeGuard([&font] { QApplication::setFont(font); });
    main_window root;
    root.show();
    QVERIFY(QTest::qWaitForWindowExposed(&root));
    const QSize natural = root.layout()->sizeHint();
    QVERIFY2(natural.height() > 350 && natural.width() <= 400,
             qPrintable(QStringLiteral("%1 x %2").arg(natural.width()).arg(natural.height())));
    QCOMPARE(root.size(), QSize(400, natural.height()));
    for (QWidget* widget : root.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        QCOMPARE(widget->size(), widget->sizeHint().expandedTo(widget->minimumSize()));
        QVERIFY2(root.rect().contains(widget->geometry()), widget->metaObject()->className());
    }
}

void test_main_window::layout_follows_the_captions_in_order() {
    main_window& root = f_->root;
    QList<QLabel*> labels = root.findChildren<QLabel*>();
    std::sort(labels.begin(), labels.end(), [](QLabel* a, QLabel* b) { return a->y() < b->y(); });
    QCOMPARE(labels.size(), 3);
    QCOMPARE(labels[0]->text(), utf8("カウント回数:"));
    QCOMPARE(labels[1]->text(), utf8("カウント時間（秒）:"));
    QCOMPARE(labels[2]->text(), utf8("出力:"));
    QCOMPARE(labels[0]->buddy(), root.entry_count);
    QCOMPARE(labels[1]->buddy(), root.entry_time);
    QCOMPARE(labels[2]->buddy(), root.text_output);

    // Top to bottom, each directly below the previous one; 5 px around the button row.
    const QList<QWidget*> column = {labels[0],       root.entry_count,   labels[1],
                                    root.entry_time, root.frame_buttons, labels[2],
                                    root.text_output};
    const QList<int> gaps_above = {0, 0, 0, 0, 5, 5, 0};
    QCOMPARE(column[0]->y(), 0);
    for (int k = 1; k < column.size(); ++k) {
        QCOMPARE(column[k]->y() - column[k - 1]->geometry().bottom() - 1, gaps_above[k]);
    }
    // 5 px on each side of each button, 10 px between them.
    QCOMPARE(root.btn_start->x(), 5);
    QCOMPARE(root.btn_stop->x() - root.btn_start->geometry().right() - 1, 10);
    QCOMPARE(root.frame_buttons->width() - root.btn_stop->geometry().right() - 1, 5);
}

void test_main_window::output_area_holds_forty_columns_and_twelve_lines() {
    QPlainTextEdit* output = f_->root.text_output;
    const QFontMetrics metrics(output->font());
    const auto line_count = [output](const QString& text) {
        output->setPlainText(text);
        QTextBlock block = output->document()->firstBlock();
        return block.layout()->lineCount();
    };
    QCOMPARE(line_count(QString(40, QLatin1Char('0'))), 1);
    QCOMPARE(line_count(QString(42, QLatin1Char('0'))), 2);
    const int viewport_lines = output->viewport()->height() / metrics.lineSpacing();
    QCOMPARE(viewport_lines, 12);
}

void test_main_window::run_lists_the_pointer_positions() {
    f_->places = {{10, 20}, {640, 360}, {1279, 1023}};
    fill("3", "0");
    QTest::mouseClick(f_->root.btn_start, Qt::LeftButton);
    wait_until_idle();

    QCOMPARE(f_->root.text_output->toPlainText(),
             utf8("1回目: (10, 20)\n2回目: (640, 360)\n3回目: (1279, 1023)\n") + finished);
    verify_idle();
    // The end stays in view, once the frame that paints the run's last lines has come: the
    // view is moved once a frame, and the run may end before that frame.
    QTRY_VERIFY(f_->root.text_output->viewport()->updatesEnabled());
    QScrollBar* bar = f_->root.text_output->verticalScrollBar();
    QCOMPARE(bar->value(), bar->maximum());
}

void test_main_window::long_output_shows_its_end_data() {
    QTest::addColumn<bool>("is_caret_moved_to_the_start");
    QTest::newRow("caret at the end, where it follows the lines") << false;
    QTest::newRow("caret moved to the start by the user") << true;
}

void test_main_window::long_output_shows_its_end() {
    // Lines arriving faster than the screen refreshes are painted together; the end must
    // still be in view once they are, wherever the user has left the caret.
    QFETCH(bool, is_caret_moved_to_the_start);
    QPlainTextEdit* output = f_->root.text_output;
    f_->sleep.hold();
    f_->sleep.allow(1);
    fill("40", "0");
    QTest::mouseClick(f_->root.btn_start, Qt::LeftButton);
    QTRY_COMPARE(f_->sleep.entered(), 2);
    if (is_caret_moved_to_the_start) {
        // Where a click before the first line puts it.
        output->moveCursor(QTextCursor::Start);
    }
    f_->sleep.release();
    wait_until_idle();

    const QTextDocument* document = output->document();
    QCOMPARE(document->blockCount(), 42); // 40 lines, the closing message, the empty end
    const auto rect_of_block = [output, document](int number) {
        return output->cursorRect(QTextCursor(document->findBlockByNumber(number)));
    };
    const int height = output->viewport()->height();
    QTRY_VERIFY(output->viewport()->updatesEnabled());
    QVERIFY(rect_of_block(41).bottom() <= height);
    QVERIFY(rect_of_block(40).top() >= 0);
    QVERIFY(rect_of_block(0).bottom() < 0);
}

void test_main_window::real_sleep_run_lists_the_pointer_positions() {
    // The only test that sleeps for real, to see the program's own sleep take its turn.
    test_support::forwarding_ops ops(f_->root);
    sampling::sampling_run run(ops, f_->mausu, f_->is_running);
    ops.watch(run);
    f_->pointer.warp_pointer(100, 200);
    fill("2", "0.05");
    run.start_count();
    QTRY_VERIFY_WITH_TIMEOUT(!run.is_worker_alive(), 10000);

    QCOMPARE(f_->root.text_output->toPlainText(),
             utf8("1回目: (100, 200)\n2回目: (100, 200)\n") + finished);
}

void test_main_window::count_zero_writes_only_the_closing_message() {
    fill("0", "1");
    QTest::mouseClick(f_->root.btn_start, Qt::LeftButton);
    wait_until_idle();

    QCOMPARE(f_->root.text_output->toPlainText(), finished);
    verify_idle();
}

void test_main_window::rejected_input_clears_earlier_output() {
    fill("1", "0");
    QTest::mouseClick(f_->root.btn_start, Qt::LeftButton);
    wait_until_idle();
    QVERIFY(f_->root.text_output->toPlainText().endsWith(finished));

    fill("1", "1,5");
    QTest::mouseClick(f_->root.btn_start, Qt::LeftButton);

    QCOMPARE(f_->root.text_output->toPlainText(), utf8("どちらかの入力に誤りがあります\n"));
    verify_idle();
}

void test_main_window::superscript_count_takes_the_failure_path() {
    fill("²", "1");
    QTest::mouseClick(f_->root.btn_start, Qt::LeftButton);

    const QString output = f_->root.text_output->toPlainText();
    QVERIFY2(output.startsWith(utf8("エラーが発生しました: 「²」（U+00B2）")), qPrintable(output));
    QCOMPARE(output.count(QLatin1Char('\n')), 1);
    QVERIFY(!f_->run.is_worker_alive());
    verify_idle();
}

void test_main_window::start_and_return_during_a_run_change_nothing() {
    f_->places = {{1, 2}, {3, 4}};
    f_->sleep.hold();
    fill("2", "0");
    QTest::mouseClick(f_->root.btn_start, Qt::LeftButton);
    QTRY_COMPARE(f_->sleep.entered(), 1);
    QTRY_VERIFY(f_->root.btn_stop->isEnabled());
    QVERIFY(!f_->root.btn_start->isEnabled());

    // The user writes a note into the output, presses Return there and in an entry, and
    // clicks the disabled Start button.
    f_->root.text_output->setFocus();
    QTest::keyClicks(f_->root.text_output, QStringLiteral("memo"));
    QTest::keyClick(f_->root.text_output, Qt::Key_Return);
    f_->root.entry_count->setFocus();
    QTest::keyClick(f_->root.entry_count, Qt::Key_Return);
    QTest::mouseClick(f_->root.btn_start, Qt::LeftButton);
    QCoreApplication::processEvents();

    QCOMPARE(f_->root.text_output->toPlainText(), QStringLiteral("memo\n"));
    QCOMPARE(f_->ops.clears.load(), 1);
    f_->sleep.release();
    wait_until_idle();
    QCOMPARE(f_->root.text_output->toPlainText(),
             utf8("memo\n1回目: (1, 2)\n2回目: (3, 4)\n") + finished);
    QCOMPARE(f_->ops.clears.load(), 1);
}

void test_main_window::stop_during_a_sleep_data() {
    QTest::addColumn<QString>("count");
    QTest::addColumn<QString>("expected");
    QTest::newRow("cycle 2 of 3") << utf8("3")
                                  << utf8("1回目: (1, 2)\n2回目: (3, 4)\n強制停止されました\n");
    QTest::newRow("last cycle") << utf8("2") << utf8("1回目: (1, 2)\n2回目: (3, 4)\n");
}

void test_main_window::stop_during_a_sleep() {
    QFETCH(QString, count);
    QFETCH(QString, expected);
    f_->places = {{1, 2}, {3, 4}, {5, 6}};
    f_->sleep.hold();
    f_->sleep.allow(1);
    fill(count.toUtf8().constData(), "0");
    QTest::mouseClick(f_->root.btn_start, Qt::LeftButton);
    QTRY_COMPARE(f_->sleep.entered(), 2);
    QTRY_VERIFY(f_->root.btn_stop->isEnabled());

    QTest::mouseClick(f_->root.btn_stop, Qt::LeftButton);
    QVERIFY(!f_->is_running);
    // Stop only lowers the flag; the worker switches the buttons when it has finished.
    QVERIFY(f_->root.btn_stop->isEnabled());
    f_->sleep.release();
    wait_until_idle();

    QCOMPARE(f_->root.text_output->toPlainText(), expected);
    verify_idle();
}

void test_main_window::return_starts_a_run_from_every_widget_data() {
    QTest::addColumn<QString>("widget");
    QTest::newRow("count entry") << QStringLiteral("entry_count");
    QTest::newRow("interval entry") << QStringLiteral("entry_time");
    QTest::newRow("start button") << QStringLiteral("btn_start");
    QTest::newRow("output area") << QStringLiteral("text_output");
    QTest::newRow("the window itself") << QStringLiteral("root");
}

void test_main_window::return_starts_a_run_from_every_widget() {
    QFETCH(QString, widget);
    main_window& root = f_->root;
    const QHash<QString, QWidget*> widgets = {{QStringLiteral("entry_count"), root.entry_count},
                                              {QStringLiteral("entry_time"), root.entry_time},
                                              {QStringLiteral("btn_start"), root.btn_start},
                                              {QStringLiteral("text_output"), root.text_output},
                                              {QStringLiteral("root"), &root}};
    f_->places = {{7, 8}};
    fill("1", "0");
    if (widget == QLatin1String("root")) {
        root.setFocus();
    } else {
        widgets[widget]->setFocus();
    }
    QWidget* receiver = root.focusWidget() != nullptr ? root.focusWidget() : &root;
    QCOMPARE(receiver, widgets[widget]);

    QTest::keyClick(receiver, Qt::Key_Return);
    QTRY_COMPARE(f_->ops.clears.load(), 1);
    wait_until_idle();

    // Also from the output area: its own line feed came first and was cleared away.
    QCOMPARE(root.text_output->toPlainText(), utf8("1回目: (7, 8)\n") + finished);
    QCOMPARE(f_->ops.clears.load(), 1);
}

void test_main_window::keypad_enter_is_not_bound() {
    fill("1", "0");
    f_->root.text_output->setPlainText(QStringLiteral("earlier"));
    f_->root.entry_count->setFocus();

    QTest::keyClick(f_->root.entry_count, Qt::Key_Enter, Qt::KeypadModifier);
    QTest::qWait(50);

    QCOMPARE(f_->root.text_output->toPlainText(), QStringLiteral("earlier"));
    QCOMPARE(f_->ops.clears.load(), 0);
    QVERIFY(!f_->run.is_worker_alive());
}

void test_main_window::one_return_clears_the_output_once_data() {
    QTest::addColumn<QString>("interval");
    QTest::addColumn<QString>("expected");
    QTest::newRow("accepted") << utf8("0") << utf8("1回目: (7, 8)\n") + finished;
    QTest::newRow("rejected") << utf8("0,5") << utf8("どちらかの入力に誤りがあります\n");
}

void test_main_window::one_return_clears_the_output_once() {
    QFETCH(QString, interval);
    QFETCH(QString, expected);
    f_->places = {{7, 8}};
    fill("1", interval.toUtf8().constData());
    f_->root.text_output->setPlainText(QStringLiteral("earlier"));
    f_->root.entry_time->setFocus();

    QTest::keyClick(f_->root.entry_time, Qt::Key_Return);
    QTRY_COMPARE(f_->ops.clears.load(), 1);
    wait_until_idle();
    QCoreApplication::processEvents();

    QCOMPARE(f_->root.text_output->toPlainText(), expected);
    QCOMPARE(f_->ops.clears.load(), 1);
}

void test_main_window::lines_go_to_the_end_wherever_the_caret_is() {
    f_->places = {{1, 2}, {3, 4}};
    f_->sleep.hold();
    f_->sleep.allow(1);
    fill("2", "0");
    QTest::mouseClick(f_->root.btn_start, Qt::LeftButton);
    QTRY_COMPARE(f_->sleep.entered(), 2);

    // The user clicks before the first line and types a note there.
    QPlainTextEdit* output = f_->root.text_output;
    output->setFocus();
    output->moveCursor(QTextCursor::Start);
    QTest::keyClicks(output, QStringLiteral(">> "));
    f_->sleep.release();
    wait_until_idle();

    QCOMPARE(output->toPlainText(), utf8(">> 1回目: (1, 2)\n2回目: (3, 4)\n") + finished);
    QCOMPARE(output->textCursor().position(), 3); // the caret stays where the user left it
}

void test_main_window::focus_goes_from_button_to_button_data() {
    QTest::addColumn<bool>("is_clicked");
    QTest::addColumn<bool>("is_left_for_another_window"); // before the run ends
    QTest::newRow("Start clicked") << true << false;
    QTest::newRow("Return on Start") << false << false;
    QTest::newRow("Start clicked, another window active at the end") << true << true;
}

void test_main_window::focus_goes_from_button_to_button() {
    // Whatever holds the focus gets the text an input method commits late, after a click on
    // Start: never the output area.
    QFETCH(bool, is_clicked);
    QFETCH(bool, is_left_for_another_window);
    main_window& root = f_->root;
    QList<QWidget*> focused;
    const QObject watch; // ends the connection on every way out, before `focused` goes
    connect(qApp, &QApplication::focusChanged, &watch,
            [&focused](QWidget*, QWidget* now) { focused << now; });
    f_->sleep.hold();
    fill("1", "0");
    root.btn_start->setFocus();
    if (is_clicked) {
        QTest::mouseClick(root.btn_start, Qt::LeftButton);
    } else {
        QTest::keyClick(root.btn_start, Qt::Key_Return);
    }
    QTRY_VERIFY(root.btn_stop->isEnabled());
    QCOMPARE(root.focusWidget(), root.btn_stop);

    QWidget another;
    if (is_left_for_another_window) {
        another.show();
        another.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&another));
    }
    f_->sleep.release();
    wait_until_idle();
    // The focus the window gives back when it is active again.
    QCOMPARE(root.focusWidget(), root.btn_start);
    QVERIFY(!focused.contains(root.text_output));
}

void test_main_window::resizing_moves_and_stretches_nothing() {
    main_window& root = f_->root;
    const QList<QWidget*> widgets = root.findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    QList<QRect> before;
    for (QWidget* w : widgets) {
        before << w->geometry();
    }

    root.resize(900, 800);
    QTRY_COMPARE(root.size(), QSize(900, 800));
    QCoreApplication::processEvents();

    for (int k = 0; k < widgets.size(); ++k) {
        const QRect now = widgets[k]->geometry();
        QCOMPARE(now.size(), before[k].size());
        QCOMPARE(now.y(), before[k].y());
        QVERIFY2(qAbs(now.center().x() - root.width() / 2) <= 1,
                 widgets[k]->metaObject()->className());
    }
}

void test_main_window::tab_goes_round_in_visual_order_data() {
    QTest::addColumn<bool>("is_running");
    QTest::newRow("idle: Stop is disabled") << false;
    QTest::newRow("running: Start is disabled") << true;
}

void test_main_window::tab_goes_round_in_visual_order() {
    QFETCH(bool, is_running);
    main_window& root = f_->root;
    QList<QWidget*> expected = {root.entry_count, root.entry_time, root.btn_start,
                                root.text_output};
    if (is_running) {
        f_->sleep.hold();
        fill("1", "0");
        QTest::mouseClick(root.btn_start, Qt::LeftButton);
        QTRY_VERIFY(root.btn_stop->isEnabled());
        expected[2] = root.btn_stop;
    }
    root.entry_count->setFocus();

    for (int k = 1; k <= expected.size(); ++k) {
        QTest::keyClick(root.focusWidget(), Qt::Key_Tab);
        QCOMPARE(root.focusWidget(), expected[k % expected.size()]);
    }
}

void test_main_window::assistive_technology_sees_names_roles_and_states() {
    main_window& root = f_->root;
    struct expectation {
        QWidget* widget;
        QAccessible::Role role;
        const char* name;
    };
    const expectation widgets[] = {
        {root.entry_count, QAccessible::EditableText, "カウント回数:"},
        {root.entry_time, QAccessible::EditableText, "カウント時間（秒）:"},
        {root.btn_start, QAccessible::Button, "開始"},
        {root.btn_stop, QAccessible::Button, "停止"},
        {root.text_output, QAccessible::EditableText, "出力:"},
    };
    for (const expectation& e : widgets) {
        QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(e.widget);
        QVERIFY(a11y != nullptr);
        QCOMPARE(a11y->role(), e.role);
        QCOMPARE(a11y->text(QAccessible::Name), utf8(e.name));
        if (e.role == QAccessible::EditableText) {
            // Announced with its label: the label is related to it as its Label.
            const auto labels = a11y->relations(QAccessible::Label);
            QCOMPARE(labels.size(), 1);
            QCOMPARE(labels.first().first->text(QAccessible::Name), utf8(e.name));
        }
    }
    const auto is_disabled = [](QWidget* w) {
        return QAccessible::queryAccessibleInterface(w)->state().disabled;
    };
    QVERIFY(!is_disabled(root.btn_start));
    QVERIFY(is_disabled(root.btn_stop));

    f_->sleep.hold();
    fill("1", "0");
    QTest::mouseClick(root.btn_start, Qt::LeftButton);
    QTRY_VERIFY(!is_disabled(root.btn_stop));
    QVERIFY(is_disabled(root.btn_start));
}

void test_main_window::edit_menus_speak_japanese_data() {
    QTest::addColumn<QString>("widget");
    QTest::newRow("count entry") << QStringLiteral("entry_count");
    QTest::newRow("interval entry") << QStringLiteral("entry_time");
    QTest::newRow("output area") << QStringLiteral("text_output");
}

void test_main_window::edit_menus_speak_japanese() {
    QFETCH(QString, widget);
    static const bool is_installed = install_japanese_qt_texts(qApp);
    QVERIFY2(is_installed, "Qt's Japanese catalogue (qt6-translations-l10n) is missing");
    main_window& root = f_->root;
    const QHash<QString, QWidget*> widgets = {{QStringLiteral("entry_count"), root.entry_count},
                                              {QStringLiteral("entry_time"), root.entry_time},
                                              {QStringLiteral("text_output"), root.text_output}};
    QWidget* target = widgets[widget];
    target->setFocus();
    // Something to copy, cut and delete, so that every item is there.
    QTest::keyClicks(target, QStringLiteral("12"));
    QTest::keyClick(target, Qt::Key_A, Qt::ControlModifier);

    // What a right-click does: the widget opens its menu as a popup. A scroll area gets the
    // click on its viewport.
    auto* area = qobject_cast<QAbstractScrollArea*>(target);
    QWidget* clicked = area != nullptr ? area->viewport() : target;
    QContextMenuEvent click(QContextMenuEvent::Mouse, clicked->rect().center(),
                            clicked->mapToGlobal(clicked->rect().center()));
    QCoreApplication::sendEvent(clicked, &click);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QVERIFY(menu != nullptr);
    QStringList items;
    for (const QAction* action : menu->actions()) {
        if (!action->isSeparator()) {
            items << action->text().section(QLatin1Char('\t'), 0, 0); // without its shortcut
        }
    }
    menu->close();

    const QStringList japanese = {utf8("元に戻す(&U)"), utf8("やり直す(&R)"), utf8("切り取り(&T)"),
                                  utf8("コピー(&C)"),   utf8("貼り付け(&P)"), utf8("削除"),
                                  utf8("すべてを選択")};
    QCOMPARE(items, japanese);
}

MOUSE_COORDS_X11_TEST_MAIN(test_main_window, QApplication)
#include "test_main_window.moc"
