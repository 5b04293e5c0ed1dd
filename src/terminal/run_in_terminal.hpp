#pragma once

namespace terminal {

// The program as a command: reads the options, takes the readings through the same run as the
// window, writes them to standard output and returns the exit status, or ends the process
// itself when a signal or a closed output demands it.
int run_in_terminal(int argc, char* argv[]);

} // namespace terminal
