#pragma once

#include <string>

#include "terminal_face.hpp"

namespace terminal {

// What the command line asks for. The count and the interval stay the texts as typed: the run
// judges them by the same rules as the window's entries.
struct command_line {
    enum class action { run, help, version, usage_error };

    action what = action::run;
    std::u32string count_text = U"1";
    std::u32string interval_text = U"0";
    output_format format = output_format::text;
    std::string usage_error; // for usage_error: what is wrong, in a sentence
};

// argv as given to main, argv[0] the program's name. Texts are taken as UTF-8.
[[nodiscard]] command_line parse_command_line(int argc, char* argv[]);

// The --help text, in the user's language (Japanese), and the --version line.
[[nodiscard]] std::string help_text();
[[nodiscard]] std::string version_text();

} // namespace terminal
