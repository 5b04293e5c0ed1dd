#pragma once

#include <QString>

namespace test_support {

// A text as the source spells it, in UTF-8: the tests build with QT_NO_CAST_FROM_ASCII, as the
// program does, so that a Japanese text is never read as Latin-1 by accident.
inline QString utf8(const char* text) {
    return QString::fromUtf8(text);
}

} // namespace test_support
