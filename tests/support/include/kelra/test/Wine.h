#pragma once
// The Windows programs of the 64-bit Windows build, run under wine64 from Linux-side suites, so
// the servers, archives and checks of those suites stay the Linux ones. The build is expected
// at <source>/build/win64 (the test command builds it before these suites run); a program that
// is not there is an error, never a reason to skip.
//
// Every program shares one wine prefix (WINEPREFIX when set, else the win64 test preset's),
// so one wineserver serves them all and files locked by one are locked for the others.

#include "kelra/test/ChildProcess.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kelra::test {

// A file of the win64 build tree ("tools/update-cli/kelra2update.exe"). Throws
// std::runtime_error naming the path when it is missing.
std::filesystem::path Win64BuildFile(const std::string& relative);

// The prefix every program runs in (WINEPREFIX when set, else the win64 test preset's).
std::filesystem::path WinePrefix();

// How a Windows program sees a Linux path: wine's drive Z: is the Linux root.
std::string WindowsPath(const std::filesystem::path& path);

struct WineRun
{
    std::filesystem::path program;
    std::vector<std::string> args;
    // "NAME=value" entries added to the environment (DISPLAY is removed unless given here).
    std::vector<std::string> env;
    // Where the program's standard error goes; empty: discarded.
    std::string stderrFile;
    // Standard input on a pipe the caller closes (ChildProcess::closeInput); else inherited.
    bool inputPipe = false;
    // The program's working folder (as when started from its own folder); empty: ours.
    std::filesystem::path folder = {};
};

std::unique_ptr<ChildProcess> StartUnderWine(const WineRun& run);
ProcessResult RunUnderWine(const WineRun& run,
                           std::chrono::milliseconds timeout = std::chrono::seconds(120));

} // namespace kelra::test
