#include "command_line.hpp"

#include <array>
#include <string_view>

#include <getopt.h>

#include <unicode/utf8.h>

namespace terminal {
namespace {

// Ill-formed UTF-8 becomes U+FFFD, which no rule accepts. ICU's decoding is all in its header:
// a command whose arguments are ASCII loads no ICU.
std::u32string from_utf8(std::string_view text) {
    std::u32string result;
    result.reserve(text.size());
    const auto length = static_cast<std::int32_t>(text.size());
    for (std::int32_t k = 0; k < length;) {
        UChar32 c = 0;
        // ICU's macro steps k inside its own conditions, as it is meant to.
        U8_NEXT_OR_FFFD(text.data(), k, length, c); // NOLINT(bugprone-inc-dec-in-conditions)
        result.push_back(static_cast<char32_t>(c));
    }
    return result;
}

bool parse_format(std::string_view name, output_format& format) {
    // Names match exactly, so "CSV" is refused. The error message for -f and help_text repeat this
    // list and must change with it.
    constexpr std::array<std::pair<std::string_view, output_format>, 4> names{{
        {"text", output_format::text},
        {"plain", output_format::plain},
        {"csv", output_format::csv},
        {"jsonl", output_format::jsonl},
    }};
    for (const auto& [known, value] : names) {
        if (name == known) {
            format = value;
            return true;
        }
    }
    return false;
}

command_line usage_error(std::string message) {
    command_line result;
    result.what = command_line::action::usage_error;
    result.usage_error = std::move(message);
    return result;
}

// The option getopt_long has just refused as unknown: a letter, or a whole long option.
std::string unknown_option(char* argv[]) {
    // An unknown letter is left in optopt, while an unknown long option leaves 0 there.
    if (optopt != 0) {
        return {'-', static_cast<char>(optopt)};
    }
    // optind has already moved past the long option, hence the - 1. "--speed=3" is reported as
    // "--speed".
    const std::string_view given = argv[optind - 1];
    return std::string(given.substr(0, given.find('=')));
}

} // namespace

command_line parse_command_line(int argc, char* argv[]) {
    // With a null flag, getopt_long returns the letter, so "--count=5" and "-c 5" reach the same
    // case. The row of zeros ends the table.
    static constexpr std::array<option, 6> options{{
        {"count", required_argument, nullptr, 'c'},
        {"interval", required_argument, nullptr, 'i'},
        {"format", required_argument, nullptr, 'f'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    }};
    command_line result;
    // getopt keeps its place in globals: start afresh, and say nothing of its own, since the
    // messages are ours and in Japanese.
    optind = 0;
    opterr = 0;
    for (;;) {
        // Read once at start-up, before the program has a thread of its own.
        const int code = getopt_long( // NOLINT(concurrency-mt-unsafe)
            argc, argv, "+:c:i:f:hV", options.data(), nullptr);
        // The leading + in the option string ends parsing at the first argument that isn't an
        // option: in "5 -c 3" the loop stops at "5" and -c is never read. The : after it makes a
        // missing value come back as ':' instead of '?'.
        if (code == -1) {
            break;
        }
        switch (code) {
        case 'c':
            // A repeated option overwrites the earlier one: "-c 3 -c 5" leaves 5.
            result.count_text = from_utf8(optarg);
            break;
        case 'i':
            result.interval_text = from_utf8(optarg);
            break;
        case 'f':
            if (!parse_format(optarg, result.format)) {
                return usage_error(std::string("出力の形式「") + optarg +
                                   "」は使えません（text、plain、csv、jsonl のどれか）");
            }
            break;
        case 'h':
            // Later arguments aren't looked at, so "-h 5" still shows the help.
            result.what = command_line::action::help;
            return result;
        case 'V':
            result.what = command_line::action::version;
            return result;
        case ':':
            // An option lacks its value only when nothing follows it.
            return usage_error(std::string("オプション「") + argv[argc - 1] +
                               "」には値が必要です");
        default:
            return usage_error("オプション「" + unknown_option(argv) + "」はありません");
        }
    }
    if (optind < argc) {
        return usage_error(std::string("余分な引数「") + argv[optind] + "」があります");
    }
    return result;
}

std::string help_text() {
    // The raw string ends at the first parenthesis followed directly by a double quote, so the
    // text must not contain that pair; its other quotes need no escapes.
    return R"(使い方: mouse-coords [オプション]
マウスポインターの画面上の位置を読み取ります。
オプションを付けずに起動するとウィンドウを開きます。オプションを付けると端末で動き、
ウィンドウと同じ規則で「待つ、読み取る、書く」を回数分くり返して、1 回ごとに標準出力へ
書き出します。

  -c, --count=回数      読み取る回数（既定値 1）
  -i, --interval=秒数   各読み取りの前に待つ秒数（既定値 0）
  -f, --format=形式     出力の形式:
                          text   ウィンドウと同じ行（既定）  1回目: (640, 360)
                          plain  x と y を空白で区切った行    640 360
                          csv    見出し行 sample,seconds,x,y に続けて 1 回 1 行
                          jsonl  1 回 1 行の JSON
                                 {"sample":1,"seconds":0.500012,"x":640,"y":360}
  -h, --help            この説明を表示して終了する
  -V, --version         バージョンを表示して終了する

回数と秒数はウィンドウの入力欄と同じ規則で読みます（全角数字も使えます）。
seconds は実行の開始から読み取りまでの秒数です。座標は画面全体の左上からの
ピクセル数です。text 以外の形式では、標準出力には読み取った値だけを書きます。
エラーは標準エラー出力に書きます。
Ctrl+C（SIGINT）か SIGTERM を受けると、待っている途中でもすぐに止まり、それ以上は
読み取りません。もう一度受けると、読み取りの最中でもすぐに終了します。

終了ステータス:
  0    すべて読み取った
  1    実行を始められなかった、または読み取りに失敗した
  2    回数か秒数に誤りがある、またはオプションの使い方に誤りがある
  130  SIGINT で停止した
  141  標準出力を読む側が先に終わった（| head -n 1 など）。何も書かずに
       SIGPIPE で終了する
  143  SIGTERM で停止した
)";
}

std::string version_text() {
    // Joined at run time: cppcheck 2.17 takes a macro between two literals for a fault.
    return std::string("mouse-coords ") + MOUSE_COORDS_VERSION + "\n";
}

} // namespace terminal
