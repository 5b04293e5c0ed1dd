#pragma once

namespace sampling {

// What the input rules ask of a code point.
struct character_properties {
    bool is_decimal_digit = false; // General_Category Nd
    bool is_digit = false;         // Numeric_Type Decimal or Digit
    bool is_white_space = false;   // White_Space
    int digit_value = -1;          // a decimal digit's value; -1 for any other character

    friend bool operator==(const character_properties&, const character_properties&) = default;
};

// ICU's answers. For the ASCII code points they come from a table that ICU made as the program
// was built; for the others from ICU itself, loaded at the first of them, so that a command
// whose every argument is ASCII never loads it. Throws input_error where ICU can't be loaded.
[[nodiscard]] character_properties properties_of(char32_t c);

} // namespace sampling
