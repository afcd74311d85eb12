#pragma once
// Windows programs of the win64 build run under wine64 from a native suite: a private wine
// prefix with its server held for the suite's life, an Xvfb display with a white root (so
// what a shaped window leaves see-through shows), and the paths of the Windows build.

#include "kelra/test/ChildProcess.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kelra::test {

// The Windows build this suite runs: <source>/build/win64. Throws std::runtime_error naming
// the file when a program is missing (build it with the win64 preset).
std::filesystem::path Win64Program(const std::string& relativePath);

class WineSession
{
public:
    // Starts Xvfb and the prefix's server (creating the prefix the first time, which takes a
    // while). Throws std::runtime_error when either cannot start.
    WineSession();
    // Waits for the prefix's programs to end, then stops its server.
    ~WineSession();
    WineSession(const WineSession&) = delete;
    WineSession& operator=(const WineSession&) = delete;

    const std::string& display() const { return m_display; }
    // The environment of a Windows program under this session.
    std::vector<std::string> environment() const;
    // argv[0] is the Windows program's path on this machine.
    ProcessResult run(std::vector<std::string> argv,
                      std::chrono::milliseconds timeout = std::chrono::seconds(90)) const;
    std::unique_ptr<ChildProcess> start(std::vector<std::string> argv) const;
    // A picture of the whole screen (ImageMagick's import), saved as PNG.
    void screenshot(const std::filesystem::path& png) const;

private:
    std::unique_ptr<ChildProcess> m_xvfb;
    std::string m_display;
};

// The bytes the Windows programs write for a UTF-8 text in their ANSI code page (wine's is
// Windows-1252 in the C and English locales).
std::string AnsiText(const std::string& utf8);

} // namespace kelra::test
