// Run as the program is built: writes ICU's answers for the ASCII code points as the entries of
// a C++ array, which the input rules include (character_properties.cpp).
#include <cstdio>

#include "sampling/icu_properties.hpp"

int main() {
    const sampling::icu_functions icu = sampling::linked_icu();
    std::puts("// Made by ascii_properties_table from ICU " U_ICU_VERSION ": do not edit.");
    for (char32_t c = 0; c < 0x80; ++c) {
        const sampling::character_properties p = sampling::read_properties(icu, c);
        std::printf("{%s, %s, %s, %d}, // U+%04X\n", p.is_decimal_digit ? "true" : "false",
                    p.is_digit ? "true" : "false", p.is_white_space ? "true" : "false",
                    p.digit_value, static_cast<unsigned>(c));
    }
    return 0;
}
