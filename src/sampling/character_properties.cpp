#include "character_properties.hpp"

#include <array>
#include <string>

#include <dlfcn.h>

#include "sampling/icu_properties.hpp"
#include "sampling/input_rules.hpp"

namespace sampling {
namespace {

constexpr std::array<character_properties, 0x80> ascii_properties = {{
#include "ascii_properties.inc"
}};

// u_charType and the rest are macros that give ICU's names their version (u_charType_72):
// the name looked up is the macro's.
#define MOUSE_COORDS_ICU_NAME_OF(function) MOUSE_COORDS_ICU_TEXT(function)
#define MOUSE_COORDS_ICU_TEXT(name) #name

template <typename Function> Function entry(void* library, const char* name) {
    void* found = dlsym(library, name);
    if (found == nullptr) {
        throw input_error(std::string("ICU に関数 ") + name + " がありません");
    }
    return reinterpret_cast<Function>(found);
}

// ICU's common library, of the version the program was built with, or the one mapped already
// (Qt links it); it is never unloaded.
icu_functions loaded_icu() {
    constexpr const char* file = "libicuuc.so." U_ICU_VERSION_SHORT;
    void* library = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        // Loaded on the thread that reads the typed texts, the UI thread or the command's.
        const char* why = dlerror(); // NOLINT(concurrency-mt-unsafe)
        throw input_error(std::string("プログラムの部品（") + file + "）を読み込めません（" +
                          (why != nullptr ? why : "") + "）");
    }
    return {
        entry<decltype(&u_charType)>(library, MOUSE_COORDS_ICU_NAME_OF(u_charType)),
        entry<decltype(&u_getIntPropertyValue)>(library,
                                                MOUSE_COORDS_ICU_NAME_OF(u_getIntPropertyValue)),
        entry<decltype(&u_hasBinaryProperty)>(library,
                                              MOUSE_COORDS_ICU_NAME_OF(u_hasBinaryProperty)),
        entry<decltype(&u_charDigitValue)>(library, MOUSE_COORDS_ICU_NAME_OF(u_charDigitValue))};
}

} // namespace

character_properties properties_of(char32_t c) {
    if (c < ascii_properties.size()) {
        return ascii_properties[c];
    }
    // Loaded at the first code point beyond ASCII; one that failed is tried again at the next.
    static const icu_functions icu = loaded_icu();
    return read_properties(icu, c);
}

} // namespace sampling
