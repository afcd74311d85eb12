/*
 * Passes the arguments on unchanged and asks the system whether standard output is a terminal.
 */
#include "Console.h"

#include <unistd.h>

namespace kelra {

std::vector<std::string> CommandLineArguments(int argc, char** argv)
{
    // With argc 0 nothing is skipped, so the range is empty, not reversed.
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

bool PrepareConsole()
{
    return ::isatty(STDOUT_FILENO) == 1;
}

} // namespace kelra
