#pragma once

#include <cstdint>
#include <stdexcept>
#include <string_view>

// The rules by which the typed count and interval are accepted and converted. Texts are taken
// as code points, so a digit beyond the BMP counts as one character.
namespace sampling {

// Thrown by to_count; what() is a UTF-8 description in Japanese, ready for the output area.
class input_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Passes when the text is non-empty and every character is a digit (Numeric_Type Decimal or
// Digit): no sign, no white space, no point, no grouping mark.
bool is_count(std::u32string_view text);

// The base-10 value of a text of decimal digits (General_Category Nd) of any script. Throws
// input_error for a digit that isn't decimal (superscripts, circled digits) or a value beyond
// std::uint64_t.
std::uint64_t to_count(std::u32string_view text);

// Passes when the text, with non-ASCII decimal digits read as ASCII ones and white space of any
// kind around it, is a signed decimal numeral (optional exponent, underscores only between two
// digits) or one of inf, infinity and nan in any case.
bool is_float(std::u32string_view text);

// The nearest double to a text that passes is_float; beyond the double range it gives infinity
// or zero with the numeral's sign. Throws input_error for a text that doesn't pass is_float.
double to_interval(std::u32string_view text);

} // namespace sampling
