#include "unsupported_desktop.hpp"

namespace wayland {

std::string unsupported_description(const std::string& desktop) {
    return (desktop.empty() ? std::string("この Wayland デスクトップ")
                            : "Wayland デスクトップ「" + desktop + "」") +
           "は、プログラムがマウスポインターの位置を読み取ることを許可していません";
}

} // namespace wayland
