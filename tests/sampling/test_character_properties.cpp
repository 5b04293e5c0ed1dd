// The character properties the input rules go by: the table made at build time against ICU
// linked here, and ICU loaded for the code points beyond ASCII.
#include <QTest>

#include "sampling/character_properties.hpp"
#include "sampling/icu_properties.hpp"

using sampling::character_properties;

Q_DECLARE_METATYPE(character_properties)

class test_character_properties : public QObject {
    Q_OBJECT

private slots:
    void every_ascii_answer_is_icus();
    void beyond_ascii_icu_answers_data();
    void beyond_ascii_icu_answers();
};

void test_character_properties::every_ascii_answer_is_icus() {
    const sampling::icu_functions linked = sampling::linked_icu();
    for (char32_t c = 0; c < 0x80; ++c) {
        QVERIFY2(sampling::properties_of(c) == sampling::read_properties(linked, c),
                 qPrintable(QStringLiteral("U+%1").arg(static_cast<unsigned>(c), 4, 16,
                                                       QLatin1Char('0'))));
    }
    // A few that any table must get right, whatever made it.
    QCOMPARE(sampling::properties_of(U'7'), (character_properties{true, true, false, 7}));
    QCOMPARE(sampling::properties_of(U'\t'), (character_properties{false, false, true, -1}));
    QCOMPARE(sampling::properties_of(U'x'), character_properties{});
}

void test_character_properties::beyond_ascii_icu_answers_data() {
    QTest::addColumn<uint>("code_point");
    QTest::addColumn<character_properties>("expected");
    QTest::newRow("FULLWIDTH DIGIT ONE") << 0xFF11U << character_properties{true, true, false, 1};
    QTest::newRow("ARABIC-INDIC DIGIT NINE")
        << 0x0669U << character_properties{true, true, false, 9};
    QTest::newRow("MATHEMATICAL BOLD DIGIT ZERO, beyond the BMP")
        << 0x1D7CEU << character_properties{true, true, false, 0};
    QTest::newRow("SUPERSCRIPT TWO: a digit, not a decimal one")
        << 0x00B2U << character_properties{false, true, false, -1};
    QTest::newRow("IDEOGRAPHIC SPACE") << 0x3000U << character_properties{false, false, true, -1};
    QTest::newRow("NO-BREAK SPACE") << 0x00A0U << character_properties{false, false, true, -1};
    QTest::newRow("FULLWIDTH FULL STOP") << 0xFF0EU << character_properties{};
}

void test_character_properties::beyond_ascii_icu_answers() {
    QFETCH(uint, code_point);
    QFETCH(character_properties, expected);
    QCOMPARE(sampling::properties_of(static_cast<char32_t>(code_point)), expected);
}

QTEST_GUILESS_MAIN(test_character_properties)
#include "test_character_properties.moc"
