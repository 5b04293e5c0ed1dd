// libFuzzer target for the input rules. Besides crashes and sanitizer reports it checks
// properties that tie the four functions together; a broken one aborts with its name.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "sampling/input_rules.hpp"

namespace {

// The abort is what makes libFuzzer report the input as a crash and keep it; the printed name
// tells which property failed.
void require(bool condition, const char* property) {
    if (!condition) {
        std::fprintf(stderr, "property broken: %s\n", property);
        std::abort();
    }
}

// Turns any bytes into text, so that no input is wasted. U8_NEXT gives a negative value for an
// ill-formed sequence, which becomes U+FFFD: the bytes 31 FF 32 decode to '1', U+FFFD, '2'.
std::u32string decode(const std::uint8_t* data, std::size_t size) {
    std::u32string text;
    std::int32_t k = 0;
    const auto length = static_cast<std::int32_t>(size);
    while (k < length) {
        UChar32 c = 0;
        // ICU's macro steps k inside its own conditions, as it is meant to.
        U8_NEXT(data, k, length, c); // NOLINT(bugprone-inc-dec-in-conditions)
        text.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
    }
    return text;
}

// True for decimal digits of any script, such as a full-width 2, but not for a superscript 2,
// which has a digit value without being decimal.
bool is_decimal(char32_t c) {
    return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER;
}

// The value means something only when the text is accepted.
struct interval_verdict {
    bool is_accepted;
    double value;
};

interval_verdict interval_of(const std::u32string& text) {
    if (!sampling::is_float(text)) {
        return {false, 0.0};
    }
    return {true, sampling::to_interval(text)}; // must not throw
}

bool same(const interval_verdict& a, const interval_verdict& b) {
    if (a.is_accepted != b.is_accepted) {
        return false;
    }
    // Two refusals are equal, and so are two NaNs, whatever their bits.
    if (!a.is_accepted || (std::isnan(a.value) && std::isnan(b.value))) {
        return true;
    }
    // Bit for bit: 0 and -0 differ.
    return std::bit_cast<std::uint64_t>(a.value) == std::bit_cast<std::uint64_t>(b.value);
}

// The count as the digits spell it, or -1 when to_count refuses.
long double count_of(const std::u32string& text, bool& is_refused) {
    is_refused = false;
    // Only input_error counts as a refusal; another exception passes through and ends the fuzzer
    // as a crash.
    try {
        return static_cast<long double>(sampling::to_count(text));
    } catch (const sampling::input_error&) {
        is_refused = true;
        return -1;
    }
}

// Works out from the digits alone whether the conversion has to succeed, and compares that with
// what to_count does.
void check_count(const std::u32string& text) {
    if (!sampling::is_count(text)) {
        return;
    }
    bool is_all_decimal = true;
    std::string ascii;
    for (const char32_t c : text) {
        is_all_decimal = is_all_decimal && is_decimal(c);
        if (is_decimal(c)) {
            ascii.push_back(static_cast<char>('0' + u_charDigitValue(static_cast<UChar32>(c))));
        }
    }
    bool is_refused = false;
    count_of(text, is_refused);
    if (!is_all_decimal) {
        require(is_refused, "a digit that isn't decimal fails the conversion");
        return;
    }
    // Leading zeros don't count towards the size: "007" becomes "7", and "000" becomes empty,
    // which is within the limit.
    const std::size_t first = ascii.find_first_not_of('0');
    const std::string significant = first == std::string::npos ? "" : ascii.substr(first);
    const std::string limit = "18446744073709551615";
    // Without leading zeros the longer number is the greater, and at equal length the order of the
    // strings is that of the numbers. So 18446744073709551616, one above the limit, has to be
    // refused.
    const bool is_beyond = significant.size() > limit.size() ||
                           (significant.size() == limit.size() && significant > limit);
    require(is_refused == is_beyond, "decimal digits convert unless beyond the limit");
}

// The verdict on the text as it came is the yardstick; each variant below is compared with it, so
// the right value need not be known.
void check_interval(const std::u32string& text) {
    const interval_verdict verdict = interval_of(text);

    static constexpr char32_t spaces[] = {U' ', U'\t', U'\n', U'\u00A0', U'\u2029', U'\u3000'};
    for (const char32_t space : spaces) {
        require(same(verdict, interval_of(space + text + space)),
                "white space around keeps verdict and value");
    }

    // Only ASCII digits are replaced, so signs, points and letters stay in place: '5' becomes
    // U+FF15 in one copy and U+0665 in the other.
    std::u32string full_width = text;
    std::u32string arabic = text;
    for (std::size_t k = 0; k < text.size(); ++k) {
        if (text[k] >= U'0' && text[k] <= U'9') {
            full_width[k] = U'\uFF10' + (text[k] - U'0');
            arabic[k] = U'\u0660' + (text[k] - U'0');
        }
    }
    require(same(verdict, interval_of(full_width)), "full-width digits keep verdict and value");
    require(same(verdict, interval_of(arabic)), "Arabic-Indic digits keep verdict and value");

    if (!verdict.is_accepted) {
        return;
    }
    // Bounded, so that long inputs stay quick.
    for (std::size_t k = 0; k <= text.size() && k <= 64; ++k) {
        // Position k puts the underscore before character k, and k equal to the size puts it at
        // the end. For "12.5", k = 1 gives "1_2.5", which keeps its value, while "_12.5", "12_.5",
        // "12._5" and "12.5_" have to be rejected.
        std::u32string with_underscore = text;
        with_underscore.insert(k, 1, U'_');
        const bool is_between_digits =
            k > 0 && k < text.size() && is_decimal(text[k - 1]) && is_decimal(text[k]);
        const interval_verdict changed = interval_of(with_underscore);
        if (is_between_digits) {
            require(same(verdict, changed), "an underscore between two digits keeps the value");
        } else {
            require(!changed.is_accepted, "an underscore elsewhere rejects the text");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::u32string text = decode(data, size);
    check_count(text);
    check_interval(text);
    return 0;
}
