#include "main_window.hpp"

#include <QAccessible>
#include <QApplication>
#include <QBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>

#include <utility>

#include "output_announcer.hpp"
#include "sampling/sampling_run.hpp"
#include "ui_thread_hop.hpp"

namespace {

QString from_utf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

constexpr int output_columns = 40;
constexpr int output_lines = 12;
constexpr int button_row_gap = 5;  // above and below the row of buttons
constexpr int button_side_gap = 5; // left and right of each button
// No screen shows more than about 60 frames a second: lines that arrive faster are painted
// together, once a frame.
constexpr int output_frame_ms = 16;

QLabel* make_label(const QString& caption, QWidget* buddy, QWidget* parent) {
    auto* label = new QLabel(caption, parent);
    // Lets screen readers announce the field by its caption.
    label->setBuddy(buddy);
    return label;
}

bool is_user_input(QEvent::Type type) {
    switch (type) {
    case QEvent::KeyPress:
    case QEvent::InputMethod:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::DragEnter:
    case QEvent::Drop:
    case QEvent::FocusIn:
        return true;
    default:
        return false;
    }
}

} // namespace

main_window::main_window(QWidget* parent)
    : QWidget(parent)
    , entry_count(new QLineEdit(this))
    , entry_time(new QLineEdit(this))
    , frame_buttons(new QWidget(this))
    , btn_start(new QPushButton(QStringLiteral("開始"), frame_buttons))
    , btn_stop(new QPushButton(QStringLiteral("停止"), frame_buttons))
    , text_output(new QPlainTextEdit(this))
    , output_repaint_timer_(new QTimer(this))
    , output_end_(text_output->document())
    , announcer_(new output_announcer(text_output))
    , hop_(new ui_thread_hop(this)) {
    setWindowTitle(QStringLiteral("マウス座標取得プログラム"));
    resize(400, 350);
    btn_stop->setEnabled(false);
    text_output->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    text_output->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab leaves the output area like every other widget, so the keyboard alone can go round.
    text_output->setTabChangesFocus(true);
    // The output is a log: an undo history would hold a copy of every line ever written.
    text_output->document()->setUndoRedoEnabled(false);
    size_text_output();
    build_layout();
    // An entry reports its caret to assistive technology the first time the caret moves, and
    // the first Tab into an empty entry moves it, before the entry reports its focus: Orca 43
    // then takes the entry for focused already and says nothing of it. Reported here once, the
    // caret has nothing new to report then.
    entry_count->setCursorPosition(0);
    entry_time->setCursorPosition(0);

    output_repaint_timer_->setSingleShot(true);
    output_repaint_timer_->setInterval(output_frame_ms);
    connect(output_repaint_timer_, &QTimer::timeout, this, &main_window::release_output_repaint);
}

void main_window::build_layout() {
    auto* buttons = new QHBoxLayout(frame_buttons);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(0);
    buttons->addSpacing(button_side_gap);
    buttons->addWidget(btn_start);
    buttons->addSpacing(2 * button_side_gap);
    buttons->addWidget(btn_stop);
    buttons->addSpacing(button_side_gap);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    const auto add_centred = [column](QWidget* widget) {
        column->addWidget(widget, 0, Qt::AlignHCenter);
    };
    add_centred(make_label(QStringLiteral("カウント回数:"), entry_count, this));
    add_centred(entry_count);
    add_centred(make_label(QStringLiteral("カウント時間（秒）:"), entry_time, this));
    add_centred(entry_time);
    column->addSpacing(button_row_gap);
    add_centred(frame_buttons);
    column->addSpacing(button_row_gap);
    add_centred(make_label(QStringLiteral("出力:"), text_output, this));
    add_centred(text_output);
    // Extra height goes below the last widget, so everything stays at the top.
    column->addStretch(1);
}

void main_window::size_text_output() {
    const QFontMetrics metrics(text_output->font());
    const int frame = 2 * text_output->frameWidth();
    const int margin = 2 * static_cast<int>(text_output->document()->documentMargin());
    const int width = output_columns * metrics.horizontalAdvance(QLatin1Char('0'));
    const int height = output_lines * metrics.lineSpacing();
    text_output->setFixedSize(width + frame + margin, height + frame + margin);
}

void main_window::hold_output_repaint() {
    if (output_repaint_timer_->isActive()) {
        return;
    }
    text_output->viewport()->setUpdatesEnabled(false);
    // Out of centre-on-scroll mode the view re-measures the last screenful of lines after every
    // change, laying out each new line as it comes; in it, it counts lines without laying them
    // out. Nothing is painted meanwhile, so the mode never shows.
    text_output->setCenterOnScroll(true);
    // The lines of a frame go into one edit: the document holds each at once, but tells its
    // layout, and assistive technology, of them together when the edit ends. An event for each
    // line (thousands a second at interval 0) would keep a screen reader too busy to speak.
    output_end_.beginEditBlock();
    output_repaint_timer_->start();
}

void main_window::release_output_repaint() {
    output_end_.endEditBlock();
    // Leaving the mode measures the end once and pulls a view scrolled to the end back to the
    // last screenful; re-enabling updates then paints every line added meanwhile, once.
    text_output->setCenterOnScroll(false);
    if (std::exchange(is_scroll_held_, false)) {
        show_output_end();
    }
    text_output->viewport()->setUpdatesEnabled(true);
    park_output_caret();
}

void main_window::park_output_caret() {
    // The caret follows the lines written, onto the empty line after the last line feed, where a
    // screen reader arriving with Tab reads nothing. Put at the start of the newest line while
    // the area has no focus, it is read there; the user's own caret, anywhere else, stays.
    if (text_output->hasFocus()) {
        parked_caret_ = -1;
        return;
    }
    QTextCursor caret = text_output->textCursor();
    if (caret.hasSelection() || !(caret.atEnd() || caret.position() == parked_caret_)) {
        return;
    }
    caret.movePosition(QTextCursor::End);
    if (caret.block().length() == 1 && caret.movePosition(QTextCursor::PreviousBlock)) {
        text_output->setTextCursor(caret);
    }
    parked_caret_ = caret.position();
}

void main_window::connect_actions(sampling::sampling_run& run) {
    run_ = &run;
    connect(btn_start, &QPushButton::clicked, this, [this] { run_->start_count(); });
    connect(btn_stop, &QPushButton::clicked, this, [this] { run_->stop_count(); });
    // An application-wide filter sees the key before the focused widget does, whatever that
    // widget then does with it, and unlike a shortcut it doesn't take the key away from it.
    qApp->installEventFilter(this);
}

bool main_window::is_return_press_for_window(QObject* receiver, QEvent* event) const {
    if (event->type() != QEvent::KeyPress) {
        return false;
    }
    // The keypad's Enter arrives as Qt::Key_Enter and is deliberately left unbound.
    if (static_cast<QKeyEvent*>(event)->key() != Qt::Key_Return) {
        return false;
    }
    // A key goes first to the window's focus widget (or the window itself) and, when ignored
    // there, on to each parent: reacting only at the first stop gives one start per press.
    QWidget* first_receiver = focusWidget();
    return receiver == (first_receiver != nullptr ? first_receiver : this);
}

bool main_window::eventFilter(QObject* watched, QEvent* event) {
    // What the user does in the output area meets the lines written so far, laid out, and
    // edits of the user's own are edits of their own.
    if ((watched == text_output || watched == text_output->viewport()) &&
        is_user_input(event->type())) {
        end_output_hold();
    }
    if (run_ != nullptr && is_return_press_for_window(watched, event)) {
        // Queued, so that the focused widget handles the key first: a line feed typed into the
        // output area lands before the start action clears it, not after.
        QMetaObject::invokeMethod(
            this, [this] { run_->start_count(); }, Qt::QueuedConnection);
    }
    return QWidget::eventFilter(watched, event);
}

std::u32string main_window::read_count_text() {
    return hop_->run([this] { return entry_count->text().toStdU32String(); });
}

std::u32string main_window::read_interval_text() {
    return hop_->run([this] { return entry_time->text().toStdU32String(); });
}

void main_window::clear_output() {
    hop_->run([this] {
        end_output_hold();
        text_output->clear();
        announcer_->begin_run();
    });
}

void main_window::append_output(std::string_view utf8_text) {
    hop_->run([this, utf8_text] { insert_output(from_utf8(utf8_text)); });
}

void main_window::append_sample(std::uint64_t number, sampling::position pos) {
    const std::string line = sampling::format_sample_line(number, pos) + '\n';
    hop_->run([this, &line] {
        const QString shown = from_utf8(line);
        insert_output(shown);
        // Nothing listens where Qt's accessibility is off: the line isn't copied for it.
        if (QAccessible::isActive()) {
            announcer_->announce_reading(shown.chopped(1));
        }
    });
}

void main_window::append_message(sampling::run_message /*kind*/, std::string_view utf8_line) {
    hop_->run([this, utf8_line] {
        const QString shown = from_utf8(utf8_line);
        insert_output(shown);
        if (QAccessible::isActive()) {
            announcer_->announce_message(shown.endsWith(QLatin1Char('\n')) ? shown.chopped(1)
                                                                           : shown);
        }
    });
}

void main_window::insert_output(const QString& text) {
    hold_output_repaint();
    // The end cursor follows every insertion at the end, the user's included, so it needs no
    // movement to get there; that, and the frame's edit block, spare it laying lines out just
    // to know its own x: layout waits until a line is painted.
    output_end_.insertText(text);
}

void main_window::end_output_hold() {
    if (output_repaint_timer_->isActive()) {
        output_repaint_timer_->stop();
        release_output_repaint();
    }
}

void main_window::scroll_to_end() {
    hop_->run([this] {
        // Nothing is painted while the repaint is held: the view goes to the end once, when it
        // is painted again. Each move is an event to assistive technology, and a flood of them
        // (one a line at interval 0) keeps a screen reader too busy to speak.
        if (output_repaint_timer_->isActive()) {
            is_scroll_held_ = true;
            return;
        }
        show_output_end();
    });
}

void main_window::show_output_end() {
    QScrollBar* bar = text_output->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void main_window::set_start_enabled(bool is_enabled) {
    hop_->run([this, is_enabled] { set_button_enabled(btn_start, btn_stop, is_enabled); });
}

void main_window::set_stop_enabled(bool is_enabled) {
    hop_->run([this, is_enabled] { set_button_enabled(btn_stop, btn_start, is_enabled); });
}

void main_window::set_button_enabled(QPushButton* button, QPushButton* other, bool is_enabled) {
    // A disabled widget's focus would go down the tab chain: from Start, while Stop is still
    // disabled, into the output area. A click on Start commits the entry's composition, and
    // IBus sends the same text again a moment later to whatever has the focus then; in the
    // output area it would land among the lines. The buttons take no text, so the focus goes
    // from one to the other, and meanwhile to the window itself, which takes none either.
    // The window's own focus widget, which hasFocus() disowns while another window is active
    // (or, on Wayland, while the seat has no keyboard): the run may end meanwhile.
    if (!is_enabled && focusWidget() == button) {
        if (other->isEnabled()) {
            other->setFocus(Qt::OtherFocusReason);
        } else {
            setFocus(Qt::OtherFocusReason);
            is_focus_held_for_button_ = true;
        }
    }
    button->setEnabled(is_enabled);
    if (is_enabled && is_focus_held_for_button_) {
        is_focus_held_for_button_ = false;
        // Unless the user has put the focus elsewhere meanwhile.
        if (focusWidget() == this) {
            button->setFocus(Qt::OtherFocusReason);
        }
    }
}
