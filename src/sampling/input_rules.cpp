#include "input_rules.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include <unicode/utf8.h>

#include "sampling/character_properties.hpp"

namespace sampling {
namespace {

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_ascii_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// A code point that UTF-8 can't encode, such as a lone surrogate, comes out as U+FFFD, so the
// error text stays valid UTF-8.
std::string to_utf8(char32_t c) {
    char buffer[U8_MAX_LENGTH];
    std::int32_t length = 0;
    UBool is_error = false;
    U8_APPEND(buffer, length, U8_MAX_LENGTH, static_cast<UChar32>(c), is_error);
    return is_error ? std::string("\xEF\xBF\xBD") : std::string(buffer, length);
}

// Pads to at least four digits: 0xB2 gives "b2", then "B2", then "U+00B2", while a five-digit code
// keeps its length. The buffer holds more than the eight digits of a 32-bit value, so to_chars
// can't run out of room.
std::string code_point_name(char32_t c) {
    char hex[16];
    auto [end, ec] = std::to_chars(hex, hex + sizeof hex, static_cast<std::uint32_t>(c), 16);
    std::string digits(hex, end);
    for (auto& d : digits) {
        if (d >= 'a' && d <= 'f') {
            d = static_cast<char>(d - 'a' + 'A');
        }
    }
    return "U+" + std::string(digits.size() < 4 ? 4 - digits.size() : 0, '0') + digits;
}

// Non-ASCII decimal digits become ASCII digits and non-ASCII white space an ASCII blank; any
// other non-ASCII character rejects the text.
std::optional<std::string> fold_to_ascii(std::u32string_view text) {
    std::string ascii;
    ascii.reserve(text.size());
    for (const char32_t c : text) {
        if (c < 0x80) {
            ascii.push_back(static_cast<char>(c));
        } else if (const character_properties p = properties_of(c); p.is_decimal_digit) {
            ascii.push_back(static_cast<char>('0' + p.digit_value));
        } else if (p.is_white_space) {
            ascii.push_back(' ');
        } else {
            return std::nullopt;
        }
    }
    return ascii;
}

// The result points into the caller's characters, so the string behind it must outlive it.
std::string_view trim(std::string_view s) {
    while (!s.empty() && is_ascii_space(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && is_ascii_space(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

// lower_word must already be in lower case, since only s is folded, and only its ASCII letters.
bool equals_ignoring_case(std::string_view s, std::string_view lower_word) {
    if (s.size() != lower_word.size()) {
        return false;
    }
    for (std::size_t k = 0; k < s.size(); ++k) {
        const char c = (s[k] >= 'A' && s[k] <= 'Z') ? static_cast<char>(s[k] - 'A' + 'a') : s[k];
        if (c != lower_word[k]) {
            return false;
        }
    }
    return true;
}

// Reads a run of digits at the front of s into out, dropping underscores that stand between
// two digits. Returns the number of digits read; an underscore anywhere else fails the run.
std::optional<std::size_t> take_digits(std::string_view& s, std::string& out) {
    std::size_t count = 0;
    std::size_t k = 0;
    while (k < s.size()) {
        if (is_ascii_digit(s[k])) {
            out.push_back(s[k]);
            ++count;
            ++k;
        } else if (s[k] == '_') {
            // The underscore needs a digit read before it and one right after it: "1_000" gives
            // "1000" and a count of 4, while "_1", "1_" and "1__0" fail. On failure s is not
            // advanced but out may hold digits, so the caller must drop it.
            if (count == 0 || k + 1 >= s.size() || !is_ascii_digit(s[k + 1])) {
                return std::nullopt;
            }
            ++k;
        } else {
            // Another character just ends the run. A count of 0 is a success, which lets
            // parse_numeral take ".5".
            break;
        }
    }
    s.remove_prefix(k);
    return count;
}

// The parts of an accepted decimal numeral, digits without underscores.
struct numeral {
    std::string integer_digits;
    std::string fraction_digits;
    std::string exponent; // with its sign, if any
};

// Takes s from the left, without a leading sign: "1_0.5e-3" gives "10", "5" and "-3". Whatever is
// left at the end, such as a blank inside the number, rejects it.
std::optional<numeral> parse_numeral(std::string_view s) {
    numeral n;
    const auto integer_count = take_digits(s, n.integer_digits);
    if (!integer_count) {
        return std::nullopt;
    }
    std::size_t fraction_count = 0;
    if (!s.empty() && s.front() == '.') {
        s.remove_prefix(1);
        const auto count = take_digits(s, n.fraction_digits);
        if (!count) {
            return std::nullopt;
        }
        fraction_count = *count;
    }
    // One side of the point may be empty but not both: "5." and ".5" pass, "." and "e5" don't.
    if (*integer_count == 0 && fraction_count == 0) {
        return std::nullopt;
    }
    if (!s.empty() && (s.front() == 'e' || s.front() == 'E')) {
        s.remove_prefix(1);
        if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
            n.exponent.push_back(s.front());
            s.remove_prefix(1);
        }
        const auto count = take_digits(s, n.exponent);
        if (!count || *count == 0) {
            return std::nullopt;
        }
    }
    if (!s.empty()) {
        return std::nullopt;
    }
    return n;
}

// from_chars leaves its value untouched when the result is out of the double range; the
// numeral's order of magnitude tells an overflow from an underflow.
double out_of_range_value(const numeral& n) {
    // magnitude is the power of ten of the first nonzero digit: "00123" gives 5 - 2 - 1 = 2, and
    // "0.001", with two zeros leading its fraction, gives -3.
    const std::size_t first_nonzero = n.integer_digits.find_first_not_of('0');
    long long magnitude = 0;
    if (first_nonzero != std::string::npos) {
        magnitude = static_cast<long long>(n.integer_digits.size() - first_nonzero) - 1;
    } else {
        const std::size_t fraction_nonzero = n.fraction_digits.find_first_not_of('0');
        if (fraction_nonzero == std::string::npos) {
            return 0.0;
        }
        magnitude = -static_cast<long long>(fraction_nonzero) - 1;
    }
    // Saturate the exponent: anything past a few thousand is equally out of range.
    long long exponent = 0;
    std::string_view e = n.exponent;
    const bool is_negative = !e.empty() && e.front() == '-';
    if (!e.empty() && (e.front() == '-' || e.front() == '+')) {
        e.remove_prefix(1);
    }
    for (const char d : e) {
        exponent = std::min(exponent * 10 + (d - '0'), 1'000'000LL);
    }
    magnitude += is_negative ? -exponent : exponent;
    // The sign is enough because from_chars has already found the value out of range: "1e400"
    // gives 400 and so infinity, "0.001e-400" gives -403 and so zero.
    return magnitude >= 0 ? std::numeric_limits<double>::infinity() : 0.0;
}

// Joins the parts again because from_chars takes no underscores. The result has no sign;
// parse_interval adds it.
double numeral_value(const numeral& n) {
    std::string text = n.integer_digits;
    if (!n.fraction_digits.empty()) {
        text += '.';
        text += n.fraction_digits;
    }
    if (!n.exponent.empty()) {
        text += 'e';
        text += n.exponent;
    }
    double value = 0.0;
    const auto [end, ec] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        return out_of_range_value(n);
    }
    return value;
}

std::optional<double> parse_interval(std::u32string_view text) {
    const auto ascii = fold_to_ascii(text);
    if (!ascii) {
        return std::nullopt;
    }
    std::string_view s = trim(*ascii);
    if (s.empty()) {
        return std::nullopt;
    }
    bool is_negative = false;
    // Taken off here because parse_numeral accepts no sign and the words are compared without one.
    // Just one is removed, so "+-5" fails, as does a sign alone.
    if (s.front() == '+' || s.front() == '-') {
        is_negative = s.front() == '-';
        s.remove_prefix(1);
    }
    double magnitude = 0.0;
    if (equals_ignoring_case(s, "inf") || equals_ignoring_case(s, "infinity")) {
        magnitude = std::numeric_limits<double>::infinity();
    } else if (equals_ignoring_case(s, "nan")) {
        magnitude = std::numeric_limits<double>::quiet_NaN();
    } else if (const auto n = parse_numeral(s)) {
        magnitude = numeral_value(*n);
    } else {
        return std::nullopt;
    }
    return is_negative ? -magnitude : magnitude;
}

} // namespace

bool is_count(std::u32string_view text) {
    if (text.empty()) {
        return false;
    }
    for (const char32_t c : text) {
        if (!properties_of(c).is_digit) {
            return false;
        }
    }
    return true;
}

std::uint64_t to_count(std::u32string_view text) {
    if (text.empty()) {
        throw input_error("回数が入力されていません");
    }
    constexpr std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (const char32_t c : text) {
        const character_properties p = properties_of(c);
        if (!p.is_decimal_digit) {
            throw input_error("「" + to_utf8(c) + "」（" + code_point_name(c) +
                              "）は10進数字ではありません");
        }
        const auto digit = static_cast<std::uint64_t>(p.digit_value);
        if (value > (limit - digit) / 10) {
            throw input_error("回数が大きすぎます（上限は " + std::to_string(limit) + "）");
        }
        value = value * 10 + digit;
    }
    return value;
}

// Says nothing about range: negative, infinite and NaN intervals pass, and to_interval returns
// them as they are, so a caller must be ready for them.
bool is_float(std::u32string_view text) {
    return parse_interval(text).has_value();
}

double to_interval(std::u32string_view text) {
    if (const auto value = parse_interval(text)) {
        return *value;
    }
    throw input_error("時間が数として読めません");
}

} // namespace sampling
