#pragma once

#include <filesystem>
#include <string>

namespace kelra {

// ShellRun options (bit values as the shell run routine takes them).
enum RunOption : unsigned {
    roHidden = 1,
    roWait = 2,
    roElevate = 4,
};

// What the update engine and the page bridge need of the operating system beyond files.
class System
{
public:
    virtual ~System() = default;

    // The running program's own executable (full path).
    virtual std::filesystem::path executablePath() const = 0;

    // True while a top-level window with exactly this title exists.
    virtual bool windowExists(const std::string& title) const = 0;

    // Starts a program; -1 when it could not be started, else 0 (with roWait: its exit code).
    virtual int shellRun(const std::filesystem::path& file, const std::string& parameters,
                         unsigned options) = 0;

    // Ends the own process at once (exit status 255 on POSIX). Does not return.
    [[noreturn]] virtual void terminateSelf() = 0;
};

} // namespace kelra
