#pragma once
// What kelra2update needs of the system's console, one file per system.

#include <string>
#include <vector>

namespace kelra {

// The command line's arguments after the program name, as UTF-8.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// Sets standard output and error up to pass UTF-8 bytes through unchanged; true when standard
// output is a terminal that takes the progress bar's control sequences.
bool PrepareConsole();

} // namespace kelra
