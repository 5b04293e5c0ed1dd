// The line edits' guarded accessible interface against Qt's own, question by question: the
// same answer wherever Qt's own answers, and nothing where it never does.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>

#include <QAccessible>
#include <QApplication>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QTest>
#include <QVersionNumber>

#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/utf8.hpp"
#include "window/line_edit_text_guard.hpp"

namespace {

using test_support::utf8;

constexpr QAccessible::TextBoundaryType boundaries[] = {
    QAccessible::CharBoundary,      QAccessible::WordBoundary, QAccessible::SentenceBoundary,
    QAccessible::ParagraphBoundary, QAccessible::LineBoundary, QAccessible::NoBoundary};

struct around {
    QString text;
    int start;
    int end;
    bool operator==(const around&) const = default;
};

QString describe(const around& a) {
    return QStringLiteral("\"%1\" [%2, %3)").arg(a.text).arg(a.start).arg(a.end);
}

enum class side { before, at, after };

around ask(QAccessibleTextInterface* text, side where, int offset,
           QAccessible::TextBoundaryType boundary) {
    around answer{{}, -2, -2};
    switch (where) {
    case side::before:
        answer.text = text->textBeforeOffset(offset, boundary, &answer.start, &answer.end);
        break;
    case side::at:
        answer.text = text->textAtOffset(offset, boundary, &answer.start, &answer.end);
        break;
    case side::after:
        answer.text = text->textAfterOffset(offset, boundary, &answer.start, &answer.end);
        break;
    }
    return answer;
}

// An interface's answer, asked in a child process of its own: none when the child spends a fifth
// of a second of processor time on it, which an answer takes a thousandth of and a search that
// never ends takes in a fifth of a second (Qt's own before 6.11 at the end of a word or
// sentence). Processor time, not the clock's: a child kept waiting for a processor isn't taken
// for one that searches for ever.
std::optional<around> answer_of(QAccessibleTextInterface* text, side where, int offset,
                                QAccessible::TextBoundaryType boundary) {
    int ends[2];
    if (pipe(ends) != 0) {
        qFatal("pipe: %s", strerror(errno));
    }
    const pid_t child = fork();
    if (child == 0) {
        close(ends[0]);
        const itimerval budget{{0, 0}, {0, 200'000}};
        setitimer(ITIMER_VIRTUAL, &budget, nullptr);
        const around answer = ask(text, where, offset, boundary);
        const QByteArray written =
            QStringLiteral("%1 %2 %3").arg(answer.start).arg(answer.end).arg(answer.text).toUtf8();
        [[maybe_unused]] const auto sent =
            write(ends[1], written.constData(), static_cast<std::size_t>(written.size()));
        _exit(0);
    }
    close(ends[1]);
    QByteArray reply;
    char chunk[256];
    for (ssize_t n; (n = read(ends[0], chunk, sizeof chunk)) > 0;) {
        reply.append(chunk, n);
    }
    close(ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status)) {
        return std::nullopt;
    }
    const QString line = QString::fromUtf8(reply);
    const QString start = line.section(QLatin1Char(' '), 0, 0);
    const QString end = line.section(QLatin1Char(' '), 1, 1);
    return around{line.section(QLatin1Char(' '), 2), start.toInt(), end.toInt()};
}

} // namespace

class test_line_edit_text_guard : public QObject {
    Q_OBJECT

private slots:
    void answers_as_qt_does_data();
    void answers_as_qt_does();
    // Last: the guard, once installed, serves every line edit made after it.
    void where_qt_loops_line_edits_get_the_guard();
};

void test_line_edit_text_guard::answers_as_qt_does_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("echo_mode");
    QTest::addColumn<int>("caret");
    // The questions Qt's own leaves unanswered before 6.11: the text at -1, at the length, and
    // at the caret when it is at the end, by sentence, and by word where a word ends there.
    QTest::addColumn<int>("unanswered_before_6_11");
    QTest::newRow("an interval") << utf8("0.5") << int(QLineEdit::Normal) << 1 << 4;
    QTest::newRow("an interval, caret at the end")
        << utf8("0.5") << int(QLineEdit::Normal) << 3 << 6;
    QTest::newRow("words and blanks") << utf8("12 34  5") << int(QLineEdit::Normal) << 3 << 4;
    QTest::newRow("sentences") << utf8("Ab. Cd! Ef.") << int(QLineEdit::Normal) << 0 << 2;
    QTest::newRow("full-width digits and a blank at the end")
        << utf8("１２３　") << int(QLineEdit::Normal) << 4 << 3;
    QTest::newRow("empty") << QString() << int(QLineEdit::Normal) << 0 << 0;
    QTest::newRow("a password") << utf8("se cret") << int(QLineEdit::Password) << 2 << 0;
}

void test_line_edit_text_guard::answers_as_qt_does() {
    QFETCH(QString, text);
    QFETCH(int, echo_mode);
    QFETCH(int, caret);
    if (echo_mode != QLineEdit::Normal && QLibraryInfo::version() >= QVersionNumber(6, 11)) {
        QSKIP("Qt 6.11 tells a password's text as the dots it shows; the guard serves the Qt "
              "before it, which tells stars for its value and nothing of its text");
    }
    QWidget window;
    auto* entry = new QLineEdit(&window);
    entry->move(30, 20);
    entry->setEchoMode(static_cast<QLineEdit::EchoMode>(echo_mode));
    entry->setPlaceholderText(QStringLiteral("hint"));
    entry->setText(text);
    entry->setCursorPosition(caret);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Asked before the guard is installed, the entry keeps Qt's own interface.
    QAccessibleInterface* qt_own = QAccessible::queryAccessibleInterface(entry);
    QVERIFY(qt_own != nullptr);
    QVERIFY(dynamic_cast<guarded_line_edit_accessible*>(qt_own) == nullptr);
    guarded_line_edit_accessible guarded(entry);

    QCOMPARE(guarded.role(), qt_own->role());
    for (QAccessible::Text t : {QAccessible::Name, QAccessible::Value, QAccessible::Description}) {
        QCOMPARE(guarded.text(t), qt_own->text(t));
    }
    const QAccessible::State ours = guarded.state();
    const QAccessible::State theirs = qt_own->state();
    QCOMPARE(ours.editable, theirs.editable);
    QCOMPARE(ours.readOnly, theirs.readOnly);
    QCOMPARE(ours.passwordEdit, theirs.passwordEdit);
    QCOMPARE(ours.selectableText, theirs.selectableText);
    QCOMPARE(ours.focusable, theirs.focusable);
    QCOMPARE(ours.invisible, theirs.invisible);

    QAccessibleTextInterface* mine = guarded.textInterface();
    QAccessibleTextInterface* qt_text = qt_own->textInterface();
    QVERIFY(mine != nullptr && qt_text != nullptr);
    QVERIFY(guarded.editableTextInterface() != nullptr);
    const int count = qt_text->characterCount();
    QCOMPARE(mine->characterCount(), count);
    QCOMPARE(mine->cursorPosition(), qt_text->cursorPosition());
    QCOMPARE(mine->text(0, count), qt_text->text(0, count));
    int unanswered = 0;
    // -2 stands for the caret.
    for (int offset = -2; offset <= count + 1; ++offset) {
        QCOMPARE(mine->characterRect(offset), qt_text->characterRect(offset));
        for (QAccessible::TextBoundaryType boundary : boundaries) {
            for (side where : {side::before, side::at, side::after}) {
                const std::optional<around> expected = answer_of(qt_text, where, offset, boundary);
                unanswered += expected ? 0 : 1;
                // Where Qt's own never answers, Qt 6.11 answers with nothing.
                const around wanted = expected.value_or(around{QString(), -1, -1});
                const std::optional<around> given = answer_of(mine, where, offset, boundary);
                QVERIFY2(given, qPrintable(QStringLiteral("offset %1, boundary %2, side %3: no "
                                                          "answer from the guard")
                                               .arg(offset)
                                               .arg(int(boundary))
                                               .arg(int(where))));
                const around& answer = *given;
                QVERIFY2(
                    answer == wanted,
                    qPrintable(QStringLiteral("offset %1, boundary %2, side %3: %4, Qt's "
                                              "own %5")
                                   .arg(offset)
                                   .arg(int(boundary))
                                   .arg(int(where))
                                   .arg(describe(answer),
                                        expected ? describe(*expected) : QStringLiteral("none"))));
            }
        }
    }
    QFETCH(int, unanswered_before_6_11);
    if (QLibraryInfo::version() < QVersionNumber(6, 11)) {
        QCOMPARE(unanswered, unanswered_before_6_11);
    }
    for (const QPoint& point : {QPoint(0, 0), entry->mapToGlobal(QPoint(12, 5)),
                                entry->mapToGlobal(entry->rect().center())}) {
        QCOMPARE(mine->offsetAtPoint(point), qt_text->offsetAtPoint(point));
    }
    if (count >= 2) {
        mine->setSelection(0, 1, 2);
        int start = -1;
        int end = -1;
        qt_text->selection(0, &start, &end);
        QCOMPARE(start, 1);
        QCOMPARE(end, 2);
        QCOMPARE(mine->selectionCount(), qt_text->selectionCount());
    }
}

void test_line_edit_text_guard::where_qt_loops_line_edits_get_the_guard() {
    install_line_edit_text_guard();
    QLineEdit entry;
    const bool is_guarded = dynamic_cast<guarded_line_edit_accessible*>(
                                QAccessible::queryAccessibleInterface(&entry)) != nullptr;
    // Qt 6.4.2 and 6.8.2 loop there; 6.11 answers as the guard does.
    QCOMPARE(is_guarded, QLibraryInfo::version() < QVersionNumber(6, 11));
}

// Qt's own questions are asked in child processes, which a thread of a display's connection
// would leave with locks held: the test draws on no display.
int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    test_line_edit_text_guard test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_line_edit_text_guard.moc"
