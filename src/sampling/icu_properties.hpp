#pragma once

#include <unicode/uchar.h>

#include "sampling/character_properties.hpp"

namespace sampling {

// The ICU functions the properties are read with, however the program reaches them: linked, or
// loaded at run time.
struct icu_functions {
    decltype(&u_charType) char_type = nullptr;
    decltype(&u_getIntPropertyValue) int_property = nullptr;
    decltype(&u_hasBinaryProperty) binary_property = nullptr;
    decltype(&u_charDigitValue) digit_value = nullptr;
};

// ICU's functions as a program that links ICU reaches them.
inline icu_functions linked_icu() {
    icu_functions icu;
    icu.char_type = u_charType;
    icu.int_property = u_getIntPropertyValue;
    icu.binary_property = u_hasBinaryProperty;
    icu.digit_value = u_charDigitValue;
    return icu;
}

// Which of ICU's properties the rules go by, read the same way for the table made at build time
// and for ICU loaded at run time.
inline character_properties read_properties(const icu_functions& icu, char32_t c) {
    const auto code_point = static_cast<UChar32>(c);
    const auto numeric_type = icu.int_property(code_point, UCHAR_NUMERIC_TYPE);
    const bool is_decimal_digit = icu.char_type(code_point) == U_DECIMAL_DIGIT_NUMBER;
    return {.is_decimal_digit = is_decimal_digit,
            .is_digit = numeric_type == U_NT_DECIMAL || numeric_type == U_NT_DIGIT,
            .is_white_space = icu.binary_property(code_point, UCHAR_WHITE_SPACE) != 0,
            .digit_value = is_decimal_digit ? icu.digit_value(code_point) : -1};
}

} // namespace sampling
