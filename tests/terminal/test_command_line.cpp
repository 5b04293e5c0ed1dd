/*
 * Checks how terminal::parse_command_line() turns an argument list into an action, the count and
 * interval texts, an output format and an error message. Each row of the data function holds the
 * arguments and the expected fields; the test function builds a C argument vector from them,
 * parses it once and compares.
 */
#include <QTest>

#include "terminal/command_line.hpp"

using terminal::command_line;
using terminal::output_format;

class test_command_line : public QObject {
    Q_OBJECT

private slots:
    void options_are_read_data();
    void options_are_read();
};

void test_command_line::options_are_read_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<command_line::action>("what");
    QTest::addColumn<QString>("count_text");
    QTest::addColumn<QString>("interval_text");
    QTest::addColumn<output_format>("format");
    QTest::addColumn<QString>("usage_error");

    const auto u = [](const char* text) {
        return QString::fromUtf8(text);
    };
    const auto run = command_line::action::run;
    const auto wrong = command_line::action::usage_error;
    // Only the format is given here, so the row also fixes the defaults of the other two values:
    // count "1" and interval "0".
    QTest::newRow("defaults: one reading at once")
        << QStringList{u("-f"), u("plain")} << run << u("1") << u("0") << output_format::plain
        << QString();
    QTest::newRow("short options, joined and apart")
        << QStringList{u("-c3"), u("-i"), u("0.5")} << run << u("3") << u("0.5")
        << output_format::text << QString();
    // The full-width count goes in as UTF-8 and must come back with the same characters, not as
    // ASCII digits; "1e-1" likewise stays text instead of becoming 0.1.
    QTest::newRow("long options, = and apart")
        << QStringList{u("--count=１０"), u("--interval"), u("1e-1"), u("--format=jsonl")} << run
        << u("１０") << u("1e-1") << output_format::jsonl << QString();
    // The texts are judged by the run, as the window's entries are: none is refused here.
    QTest::newRow("values as typed, signs and blanks kept")
        << QStringList{u("-c"), u("-5"), u("--interval= -0.5")} << run << u("-5") << u(" -0.5")
        << output_format::text << QString();
    // QCOMPARE takes a null QString and an empty one as equal, so this expects empty text, and not
    // the default "1" that a missing option gives.
    QTest::newRow("an empty count stays empty") << QStringList{u("--count=")} << run << QString()
                                                << u("0") << output_format::text << QString();
    QTest::newRow("the last of a repeated option")
        << QStringList{u("-c1"), u("-c2"), u("-fcsv")} << run << u("2") << u("0")
        << output_format::csv << QString();
    QTest::newRow("help") << QStringList{u("-c1"), u("--help")} << command_line::action::help
                          << u("1") << u("0") << output_format::text << QString();
    QTest::newRow("version") << QStringList{u("-V")} << command_line::action::version << u("1")
                             << u("0") << output_format::text << QString();
    // The message names the option without its value, "--counts" and not "--counts=3", and a name
    // one letter too long isn't taken for --count.
    QTest::newRow("unknown long option")
        << QStringList{u("--counts=3")} << wrong << u("1") << u("0") << output_format::text
        << u("オプション「--counts」はありません");
    QTest::newRow("unknown short option")
        << QStringList{u("-x")} << wrong << u("1") << u("0") << output_format::text
        << u("オプション「-x」はありません");
    QTest::newRow("a value missing")
        << QStringList{u("-c")} << wrong << u("1") << u("0") << output_format::text
        << u("オプション「-c」には値が必要です");
    QTest::newRow("an unknown format")
        << QStringList{u("--format=xml")} << wrong << u("1") << u("0") << output_format::text
        << u("出力の形式「xml」は使えません（text、plain、csv、jsonl のどれか）");
    // The option -c takes "3" as its value, so "0.5" is left over: an interval is accepted only
    // behind its own option.
    QTest::newRow("an operand") << QStringList{u("-c"), u("3"), u("0.5")} << wrong << u("1")
                                << u("0") << output_format::text
                                << u("余分な引数「0.5」があります");
}

void test_command_line::options_are_read() {
    QFETCH(QStringList, arguments);
    QFETCH(command_line::action, what);
    QFETCH(QString, count_text);
    QFETCH(QString, interval_text);
    QFETCH(output_format, format);
    QFETCH(QString, usage_error);
    // Owns the bytes that argv points to, program name first. It is filled completely before any
    // pointer is taken and must outlive the parsing.
    std::vector<QByteArray> storage{QByteArrayLiteral("mouse-coords")};
    for (const QString& argument : arguments) {
        storage.push_back(argument.toUtf8());
    }
    std::vector<char*> argv;
    argv.reserve(storage.size() + 1);
    for (QByteArray& argument : storage) {
        // data() on a non-const QByteArray gives a writable buffer of its own that ends in a null
        // byte, which is what a char* argument needs.
        argv.push_back(argument.data());
    }
    // As for main(), a null pointer follows the last argument without being counted: "-c 3 0.5"
    // gives a count of 4 and five pointers.
    argv.push_back(nullptr);

    const command_line parsed =
        terminal::parse_command_line(static_cast<int>(storage.size()), argv.data());

    QCOMPARE(parsed.what, what);
    QCOMPARE(QString::fromStdString(parsed.usage_error), usage_error);
    // After a usage error only the message matters. Such rows still fill the other columns,
    // because a row needs a value for each, but those values aren't compared.
    if (what != command_line::action::usage_error) {
        QCOMPARE(QString::fromStdU32String(parsed.count_text), count_text);
        QCOMPARE(QString::fromStdU32String(parsed.interval_text), interval_text);
        QCOMPARE(parsed.format, format);
    }
}

// Parsing needs no event loop, so no application object is created.
QTEST_APPLESS_MAIN(test_command_line)
#include "test_command_line.moc"
