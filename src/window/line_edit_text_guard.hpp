#pragma once

#include <QAccessibleWidget>

class QLineEdit;

// Qt before 6.11 answers a screen reader asking a line edit for the word or sentence at the end
// of its text (at its length, or at -1, which names the end) by looking past the end for the
// next boundary, for ever: QTextBoundaryFinder::toNextBoundary() keeps answering -1 there, and
// QAccessibleTextInterface::textAtOffset() waits for an answer of at least the length. The
// window's thread spins and the window stops for good (Qt 6.4.2 and 6.8.2 do; 6.11.2 doesn't).
// Where the Qt in use is older, this installs an accessible interface of the program's own for
// every line edit, which answers there as Qt 6.11 does, with nothing, and everywhere else as
// Qt's own; newer Qt keeps its own.
void install_line_edit_text_guard();

// The interface the guard gives a line edit: Qt's own for a line edit, in the program's words,
// but for the end of the text.
class guarded_line_edit_accessible final : public QAccessibleWidget,
                                           public QAccessibleTextInterface,
                                           public QAccessibleEditableTextInterface {
public:
    explicit guarded_line_edit_accessible(QLineEdit* entry);

    [[nodiscard]] QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text t, const QString& text) override;
    [[nodiscard]] QAccessible::State state() const override;
    void* interface_cast(QAccessible::InterfaceType t) override;

    void addSelection(int start_offset, int end_offset) override;
    QString attributes(int offset, int* start_offset, int* end_offset) const override;
    [[nodiscard]] int cursorPosition() const override;
    [[nodiscard]] QRect characterRect(int offset) const override;
    [[nodiscard]] int selectionCount() const override;
    [[nodiscard]] int offsetAtPoint(const QPoint& point) const override;
    void selection(int selection_index, int* start_offset, int* end_offset) const override;
    [[nodiscard]] QString text(int start_offset, int end_offset) const override;
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundary_type,
                             int* start_offset, int* end_offset) const override;
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundary_type,
                            int* start_offset, int* end_offset) const override;
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundary_type,
                         int* start_offset, int* end_offset) const override;
    void removeSelection(int selection_index) override;
    void setCursorPosition(int position) override;
    void setSelection(int selection_index, int start_offset, int end_offset) override;
    [[nodiscard]] int characterCount() const override;
    void scrollToSubstring(int start_index, int end_index) override;

    void deleteText(int start_offset, int end_offset) override;
    void insertText(int offset, const QString& text) override;
    void replaceText(int start_offset, int end_offset, const QString& text) override;

private:
    [[nodiscard]] QLineEdit* entry() const;
    // A password's text is never told; its offsets are no one's business either.
    [[nodiscard]] bool is_text_hidden() const;
};
