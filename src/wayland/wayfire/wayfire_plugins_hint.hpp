#pragma once

#include <string>

namespace wayland {

// How the user lets this program read the pointer under Wayfire, for where no other way can.
inline std::string wayfire_plugins_hint() {
    return "Wayfire でマウスポインターの位置を読み取るには、~/.config/wayfire.ini の "
           "[core] セクションにある plugins の行に ipc と ipc-rules を加えてください"
           "（Wayfire 0.10 以降）。加えたあと、Wayfire から新しく起動したプログラムで"
           "読み取れるようになります";
}

} // namespace wayland
