#include "line_edit_text_guard.hpp"

#include <QFontMetrics>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QValidator>
#include <QVersionNumber>

namespace {

QAccessibleInterface* guarded_line_edit_factory(const QString& class_name, QObject* object) {
    auto* entry = qobject_cast<QLineEdit*>(object);
    // A spin box's entry is its spin box's business, as in Qt's own factory.
    if (class_name != QLatin1String("QLineEdit") || entry == nullptr ||
        entry->objectName() == QLatin1String("qt_spinbox_lineedit")) {
        return nullptr;
    }
    return new guarded_line_edit_accessible(entry);
}

// Whether Qt's own answer would look past the end: asked at the end for a word or sentence
// that ends there, it takes the end for the item's start and seeks the item's end beyond it.
bool is_search_past_end(const QString& text, int offset,
                        QAccessible::TextBoundaryType boundary_type) {
    const auto size = text.size();
    if (text.isEmpty() || (offset != -1 && offset != size)) {
        return false;
    }
    QTextBoundaryFinder::BoundaryType type = QTextBoundaryFinder::Word;
    if (boundary_type == QAccessible::SentenceBoundary) {
        type = QTextBoundaryFinder::Sentence;
    } else if (boundary_type != QAccessible::WordBoundary) {
        return false;
    }
    QTextBoundaryFinder finder(type, text);
    finder.setPosition(size);
    return (finder.boundaryReasons() &
            (QTextBoundaryFinder::StartOfItem | QTextBoundaryFinder::EndOfItem)) != 0;
}

} // namespace

void install_line_edit_text_guard() {
    if (QLibraryInfo::version() < QVersionNumber(6, 11)) {
        // Installed after the application's own, it is asked first.
        QAccessible::installFactory(guarded_line_edit_factory);
    }
}

guarded_line_edit_accessible::guarded_line_edit_accessible(QLineEdit* entry)
    : QAccessibleWidget(entry, QAccessible::EditableText) {
    addControllingSignal(QStringLiteral("textChanged(const QString&)"));
    addControllingSignal(QStringLiteral("returnPressed()"));
}

QLineEdit* guarded_line_edit_accessible::entry() const {
    return static_cast<QLineEdit*>(widget());
}

bool guarded_line_edit_accessible::is_text_hidden() const {
    return entry()->echoMode() != QLineEdit::Normal;
}

QString guarded_line_edit_accessible::text(QAccessible::Text t) const {
    QString result;
    if (t == QAccessible::Value) {
        if (!is_text_hidden()) {
            result = entry()->text();
        } else if (entry()->echoMode() != QLineEdit::NoEcho) {
            result = QString(entry()->text().size(), QLatin1Char('*'));
        }
    }
    if (result.isEmpty()) {
        result = QAccessibleWidget::text(t);
    }
    if (result.isEmpty() && t == QAccessible::Description) {
        result = entry()->placeholderText();
    }
    return result;
}

void guarded_line_edit_accessible::setText(QAccessible::Text t, const QString& text) {
    if (t != QAccessible::Value) {
        QAccessibleWidget::setText(t, text);
        return;
    }
    QString accepted = text;
    int position = 0;
    if (entry()->validator() != nullptr &&
        entry()->validator()->validate(accepted, position) != QValidator::Acceptable) {
        return;
    }
    entry()->setText(accepted);
}

QAccessible::State guarded_line_edit_accessible::state() const {
    QAccessible::State state = QAccessibleWidget::state();
    state.editable = true;
    state.readOnly = entry()->isReadOnly();
    state.passwordEdit = is_text_hidden();
    state.selectableText = true;
    return state;
}

void* guarded_line_edit_accessible::interface_cast(QAccessible::InterfaceType t) {
    if (t == QAccessible::TextInterface) {
        return static_cast<QAccessibleTextInterface*>(this);
    }
    if (t == QAccessible::EditableTextInterface) {
        return static_cast<QAccessibleEditableTextInterface*>(this);
    }
    return QAccessibleWidget::interface_cast(t);
}

void guarded_line_edit_accessible::addSelection(int start_offset, int end_offset) {
    setSelection(0, start_offset, end_offset);
}

QString guarded_line_edit_accessible::attributes(int offset, int* start_offset,
                                                 int* end_offset) const {
    // A line edit's text is of one format throughout.
    *start_offset = *end_offset = offset;
    return {};
}

int guarded_line_edit_accessible::cursorPosition() const {
    return entry()->cursorPosition();
}

QRect guarded_line_edit_accessible::characterRect(int offset) const {
    const QString character = text(offset, offset + 1);
    if (character.isEmpty()) {
        return {};
    }
    // Where the line edit's own layout of its shown text puts the character.
    QTextLayout layout(entry()->displayText(), entry()->font());
    QTextOption option;
    option.setTextDirection(entry()->layoutDirection());
    option.setFlags(QTextOption::IncludeTrailingSpaces);
    layout.setTextOption(option);
    layout.beginLayout();
    const QTextLine line = layout.createLine();
    layout.endLayout();
    const QFontMetrics metrics(entry()->font());
    // Cut to whole pixels, as Qt does.
    const QPoint top_left(static_cast<int>(line.cursorToX(offset)), entry()->textMargins().top());
    return {entry()->mapToGlobal(top_left),
            QSize(metrics.horizontalAdvance(character), metrics.height())};
}

int guarded_line_edit_accessible::selectionCount() const {
    return entry()->hasSelectedText() ? 1 : 0;
}

int guarded_line_edit_accessible::offsetAtPoint(const QPoint& point) const {
    return entry()->cursorPositionAt(entry()->mapFromGlobal(point));
}

void guarded_line_edit_accessible::selection(int selection_index, int* start_offset,
                                             int* end_offset) const {
    *start_offset = *end_offset = 0;
    if (selection_index != 0) {
        return;
    }
    *start_offset = entry()->selectionStart();
    *end_offset = *start_offset + static_cast<int>(entry()->selectedText().size());
}

QString guarded_line_edit_accessible::text(int start_offset, int end_offset) const {
    if (start_offset > end_offset || is_text_hidden()) {
        return {};
    }
    return entry()->text().mid(start_offset, end_offset - start_offset);
}

QString guarded_line_edit_accessible::textBeforeOffset(int offset,
                                                       QAccessible::TextBoundaryType boundary_type,
                                                       int* start_offset, int* end_offset) const {
    if (is_text_hidden()) {
        *start_offset = *end_offset = -1;
        return {};
    }
    if (offset == -2) {
        offset = cursorPosition();
    }
    return QAccessibleTextInterface::textBeforeOffset(offset, boundary_type, start_offset,
                                                      end_offset);
}

QString guarded_line_edit_accessible::textAfterOffset(int offset,
                                                      QAccessible::TextBoundaryType boundary_type,
                                                      int* start_offset, int* end_offset) const {
    if (is_text_hidden()) {
        *start_offset = *end_offset = -1;
        return {};
    }
    if (offset == -2) {
        offset = cursorPosition();
    }
    return QAccessibleTextInterface::textAfterOffset(offset, boundary_type, start_offset,
                                                     end_offset);
}

QString guarded_line_edit_accessible::textAtOffset(int offset,
                                                   QAccessible::TextBoundaryType boundary_type,
                                                   int* start_offset, int* end_offset) const {
    if (offset == -2) {
        offset = cursorPosition();
    }
    // There Qt 6.11 answers that nothing is at the end.
    if (is_text_hidden() || is_search_past_end(entry()->text(), offset, boundary_type)) {
        *start_offset = *end_offset = -1;
        return {};
    }
    return QAccessibleTextInterface::textAtOffset(offset, boundary_type, start_offset, end_offset);
}

void guarded_line_edit_accessible::removeSelection(int selection_index) {
    if (selection_index == 0) {
        entry()->deselect();
    }
}

void guarded_line_edit_accessible::setCursorPosition(int position) {
    entry()->setCursorPosition(position);
}

void guarded_line_edit_accessible::setSelection(int selection_index, int start_offset,
                                                int end_offset) {
    if (selection_index == 0) {
        entry()->setSelection(start_offset, end_offset - start_offset);
    }
}

int guarded_line_edit_accessible::characterCount() const {
    return static_cast<int>(entry()->text().size());
}

void guarded_line_edit_accessible::scrollToSubstring(int start_index, int end_index) {
    // The line edit scrolls to show its caret: to the end, then back to the start.
    entry()->setCursorPosition(end_index);
    entry()->setCursorPosition(start_index);
}

void guarded_line_edit_accessible::deleteText(int start_offset, int end_offset) {
    entry()->setText(entry()->text().remove(start_offset, end_offset - start_offset));
}

void guarded_line_edit_accessible::insertText(int offset, const QString& text) {
    entry()->setText(entry()->text().insert(offset, text));
}

void guarded_line_edit_accessible::replaceText(int start_offset, int end_offset,
                                               const QString& text) {
    entry()->setText(entry()->text().replace(start_offset, end_offset - start_offset, text));
}
