/*
 * Composes the failure message once, at construction; each reading throws that same text.
 */
#include "unsupported_pointer_reader.hpp"

#include <stdexcept>

namespace wayland {

// An empty desktop gets generic wording; "sway" is quoted as 「sway」.
unsupported_pointer_reader::unsupported_pointer_reader(const std::string& desktop)
    : description_((desktop.empty() ? std::string("この Wayland デスクトップ")
                                    : "Wayland デスクトップ「" + desktop + "」") +
                   "は、プログラムがマウスポインターの位置を読み取ることを許可していません") {}

sampling::position unsupported_pointer_reader::read_position() {
    throw std::runtime_error(description_);
}

} // namespace wayland
