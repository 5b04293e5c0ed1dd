/*
 * Table-driven checks of two text rules: is_count with to_count for whole numbers, and is_float
 * with to_interval for decimal ones. Each slot ending in _data fills rows, and Qt Test runs the
 * slot of the same name without that ending once per row. A count has three outcomes, because a
 * text can pass is_count and still make to_count throw; an interval has two, because a text that
 * is_float accepts must also convert. initTestCase runs first and can switch the process to the
 * environment's locale, so the same rows then show whether parsing depends on the decimal
 * separator.
 */
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <QTest>

#include "sampling/input_rules.hpp"

using sampling::input_error;

namespace {

// Joins surrogate pairs, so U+1D7D3, which takes two UTF-16 units in a QString, reaches the rules
// as one code point.
std::u32string u32(const QString& text) {
    return text.toStdU32String();
}

// Builds text from code point numbers, which keeps characters that are invisible or look alike in
// an editor recognizable in the tables.
QString from_code_points(std::initializer_list<char32_t> points) {
    return QString::fromStdU32String(std::u32string(points));
}

constexpr double inf = std::numeric_limits<double>::infinity();

} // namespace

class test_input_rules : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void count_rules_data();
    void count_rules();
    void accepted_intervals_data();
    void accepted_intervals();
    void rejected_intervals_data();
    void rejected_intervals();
};

void test_input_rules::initTestCase() {
    // The same tables run a second time with a comma as the C locale's decimal separator.
    if (std::getenv("MOUSE_COORDS_EXPECT_COMMA_LOCALE") != nullptr) {
        // A program starts in the "C" locale until this call adopts the one from the environment.
        // It returns null if that locale can't be set, and a failure here keeps Qt Test from
        // running the tables.
        QVERIFY(std::setlocale(LC_ALL, "") != nullptr);
        // Without this check, a locale with a decimal point would let the second run succeed
        // without having tried a comma.
        QCOMPARE(std::localeconv()->decimal_point, ",");
    }
}

// Columns passes_check and converts are separate because they belong to different functions. The
// value counts only when converts is true, description_part only when to_count must throw.
void test_input_rules::count_rules_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("passes_check");
    QTest::addColumn<bool>("converts");
    QTest::addColumn<qulonglong>("value");
    QTest::addColumn<QString>("description_part");

    const auto converts = [](const char* name, const QString& text, qulonglong value) {
        QTest::newRow(name) << text << true << true << value << QString();
    };
    // For texts that is_count lets through but to_count refuses; part must occur in the
    // exception's message.
    const auto fails = [](const char* name, const QString& text, const char* part) {
        QTest::newRow(name) << text << true << false << 0ULL << QString::fromUtf8(part);
    };
    // The description part stays empty and every string contains the empty one, so an input_error
    // with whatever message will do.
    const auto rejected = [](const char* name, const QString& text) {
        QTest::newRow(name) << text << false << false << 0ULL << QString();
    };

    converts("zero", QStringLiteral("0"), 0);
    converts("leading zeros", QStringLiteral("007"), 7);
    converts("full-width digits", QStringLiteral("１０"), 10);
    converts("Arabic-Indic digits", QStringLiteral("١٠"), 10);
    // Three scripts in one number: ASCII 1, Arabic-Indic 0 and full-width 0 give 1, 0, 0, hence
    // 100.
    converts("mixed scripts", QStringLiteral("1٠０"), 100);
    converts("bold digit beyond the BMP", from_code_points({0x1D7D3}), 5);
    converts("largest 64-bit value", QStringLiteral("18446744073709551615"),
             std::numeric_limits<qulonglong>::max());

    // Superscripts, subscripts and circled numbers are digits to Unicode but not decimal digits.
    // The message has to name the character at fault, so "1₂" expects U+2082 and not the leading
    // 1.
    fails("superscript two", QStringLiteral("²"), "U+00B2");
    fails("circled one", QStringLiteral("①"), "U+2460");
    fails("digit then subscript", QStringLiteral("1₂"), "U+2082");
    // One more than 2^64 - 1. The message must give the largest allowed value, not the text that
    // was typed.
    fails("one past the 64-bit limit", QStringLiteral("18446744073709551616"),
          "18446744073709551615");
    fails("far beyond the limit", QStringLiteral("99999999999999999999999"),
          "18446744073709551615");

    rejected("empty", QString());
    rejected("blank before", QStringLiteral(" 5"));
    rejected("blank after", QStringLiteral("5 "));
    rejected("ideographic space after", QStringLiteral("5　"));
    rejected("plus sign", QStringLiteral("+5"));
    rejected("minus sign", QStringLiteral("-5"));
    rejected("decimal point", QStringLiteral("5.0"));
    rejected("underscore", QStringLiteral("1_0"));
    rejected("letter", QStringLiteral("a"));
    // These characters have a numeric value in Unicode but aren't digits, so they already fail in
    // is_count, unlike "²".
    rejected("kanji numeral", QStringLiteral("三"));
    rejected("roman numeral", QStringLiteral("Ⅻ"));
}

void test_input_rules::count_rules() {
    QFETCH(QString, text);
    QFETCH(bool, passes_check);
    QFETCH(bool, converts);
    QFETCH(qulonglong, value);
    QFETCH(QString, description_part);

    QCOMPARE(sampling::is_count(u32(text)), passes_check);
    if (converts) {
        QCOMPARE(sampling::to_count(u32(text)), value);
        return;
    }
    // Reached by both failing kinds of row, so to_count must throw by itself even for a text that
    // is_count has refused.
    try {
        sampling::to_count(u32(text));
        QFAIL("to_count should have thrown");
    } catch (const input_error& e) {
        QVERIFY2(QString::fromUtf8(e.what()).contains(description_part), e.what());
    }
}

void test_input_rules::accepted_intervals_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("value");

    const auto row = [](const char* name, const QString& text, double value) {
        QTest::newRow(name) << text << value;
    };
    row("plain", QStringLiteral("0.5"), 0.5);
    row("point first", QStringLiteral(".5"), 0.5);
    row("point last", QStringLiteral("5."), 5.0);
    row("plus and point first", QStringLiteral("+.5"), 0.5);
    row("negative exponent", QStringLiteral("1e-1"), 0.1);
    row("capital E", QStringLiteral("1E3"), 1000.0);
    row("plus exponent", QStringLiteral("1e+5"), 1e5);
    row("point first with exponent", QStringLiteral(".5e5"), 50000.0);
    row("blanks around", QStringLiteral("  0.5 "), 0.5);
    row("tabs and line feeds around", QStringLiteral("\t0.5\n\r\v\f"), 0.5);
    row("ideographic spaces around", QStringLiteral("　0.5　"), 0.5);
    // The list has both ends of the range U+2000 to U+200A, and blanks on each side of 0.5, so
    // trimming must work at the front and at the back.
    row("other Unicode spaces around",
        from_code_points(
            {0x85, 0xA0, 0x1680, 0x2000, 0x200A, '0', '.', '5', 0x2028, 0x2029, 0x202F, 0x205F}),
        0.5);
    row("underscore in integer digits", QStringLiteral("1_000"), 1000.0);
    row("underscore in fraction digits", QStringLiteral("1.5_0"), 1.5);
    row("underscore in exponent digits", QStringLiteral("1e1_0"), 1e10);
    row("full-width digits, ASCII point", QStringLiteral("０.５"), 0.5);
    row("full-width digits, ASCII e", QStringLiteral("１e２"), 100.0);
    row("Arabic-Indic digits", QStringLiteral("٣.٥"), 3.5);
    row("bold digits beyond the BMP", from_code_points({0x1D7D3, '.', 0x1D7D3}), 5.5);
    row("inf", QStringLiteral("inf"), inf);
    row("Infinity", QStringLiteral("Infinity"), inf);
    row("negative infinity", QStringLiteral("-iNfInItY"), -inf);
    row("NaN", QStringLiteral("NaN"), std::nan(""));
    row("negative nan", QStringLiteral("-nan"), std::nan(""));
    row("overflow", QStringLiteral("1e500"), inf);
    row("negative overflow", QStringLiteral("-1e500"), -inf);
    // A 1 with 400 zeros is 1e400, above the largest double of about 1.8e308, although no exponent
    // is written.
    row("overflow by digits", QStringLiteral("1") + QString(400, QLatin1Char('0')), inf);
    row("overflow beyond any exponent", QStringLiteral("1e99999999999999999999"), inf);
    // 2^63: an exponent read without a bound would wrap to the most negative 64-bit value.
    row("overflow by an exponent that wraps negative", QStringLiteral("1e9223372036854775808"),
        inf);
    row("underflow", QStringLiteral("1e-500"), 0.0);
    row("negative underflow", QStringLiteral("-1e-500"), -0.0);
    // The 1 stands in decimal place 401, so the value is 1e-401, below the smallest subnormal of
    // about 4.9e-324.
    row("underflow by digits",
        QStringLiteral("0.") + QString(400, QLatin1Char('0')) + QStringLiteral("1"), 0.0);
    // A zero mantissa decides the result; the huge exponent must not turn it into infinity.
    row("zero with a huge exponent", QStringLiteral("0e99999999999999999999"), 0.0);
    row("subnormal", QStringLiteral("1e-320"), 1e-320);
    // Digits and exponent have to be weighed together: 1e400 times 1e-400 is 1, while the mantissa
    // converted alone would already be infinite.
    row("large mantissa, small exponent",
        QStringLiteral("1") + QString(400, QLatin1Char('0')) + QStringLiteral("e-400"), 1.0);
    row("negative zero", QStringLiteral("-0"), -0.0);
    row("largest double", QStringLiteral("1.7976931348623157e308"),
        std::numeric_limits<double>::max());
    // 2^53 + 1 lies halfway between the doubles 2^53 and 2^53 + 2; the tie goes to the even
    // significand, which is 2^53.
    row("tie rounds to even", QStringLiteral("9007199254740993"), 9007199254740992.0);
}

void test_input_rules::accepted_intervals() {
    QFETCH(QString, text);
    QFETCH(double, value);

    QVERIFY(sampling::is_float(u32(text)));
    const double converted = sampling::to_interval(u32(text));
    // NaN rows return before the sign comparison, so the sign that "-nan" produces is left open.
    if (std::isnan(value)) {
        QVERIFY(std::isnan(converted));
        return;
    }
    QCOMPARE(converted, value);
    // 0.0 and -0.0 compare equal, so only the sign bit tells whether "-0" and "-1e-500" kept their
    // minus.
    QCOMPARE(std::signbit(converted), std::signbit(value));
}

void test_input_rules::rejected_intervals_data() {
    QTest::addColumn<QString>("text");

    const auto row = [](const char* name, const QString& text) {
        QTest::newRow(name) << text;
    };
    row("empty", QString());
    row("blanks only", QStringLiteral(" \t　"));
    row("point alone", QStringLiteral("."));
    row("exponent without digits", QStringLiteral("1e"));
    row("exponent without mantissa", QStringLiteral("e5"));
    row("point and exponent", QStringLiteral(".e5"));
    row("exponent sign alone", QStringLiteral("1e+"));
    row("decimal comma", QStringLiteral("1,5"));
    row("blank as group separator", QStringLiteral("1 000"));
    row("hexadecimal", QStringLiteral("0x10"));
    row("two points", QStringLiteral("1.5.2"));
    row("two signs", QStringLiteral("++1"));
    row("blank after sign", QStringLiteral("- 1"));
    // From here to the exponent rows, an underscore is refused unless it has a digit directly on
    // both sides, as in the accepted "1_000".
    row("double underscore", QStringLiteral("1__000"));
    row("leading underscore", QStringLiteral("_1"));
    row("trailing underscore", QStringLiteral("1_"));
    row("underscore before point", QStringLiteral("1_.5"));
    row("underscore after point", QStringLiteral("1._5"));
    row("underscore before exponent", QStringLiteral("1_e5"));
    row("underscore after exponent sign", QStringLiteral("1e-_5"));
    // Full-width digits are accepted next to an ASCII point or e, but the point and the e
    // themselves must be ASCII.
    row("full-width full stop", QStringLiteral("０．５"));
    row("full-width e", QStringLiteral("１ｅ２"));
    row("nan with payload", QStringLiteral("nan(1)"));
    row("truncated infinity", QStringLiteral("infinit"));
    row("sign after number", QStringLiteral("5-"));
    row("zero-width space is not white space", from_code_points({0x200B, '1'}));
    row("information separator is not white space", from_code_points({'1', 0x1C}));
    // Passes is_count as a count, yet is_float must refuse it as an interval.
    row("superscript digit", QStringLiteral("²"));
    row("kanji", QStringLiteral("一"));
}

// Check and conversion must agree: what is_float refuses, to_interval has to refuse with an
// input_error and not with some other exception.
void test_input_rules::rejected_intervals() {
    QFETCH(QString, text);

    QVERIFY(!sampling::is_float(u32(text)));
    QVERIFY_THROWS_EXCEPTION(input_error, sampling::to_interval(u32(text)));
}

// No application object is created, since nothing here needs an event loop. The moc output is
// included below because the Q_OBJECT class is defined in this source file.
QTEST_APPLESS_MAIN(test_input_rules)
#include "test_input_rules.moc"
