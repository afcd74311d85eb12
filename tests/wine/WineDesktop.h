#pragma once
// A desktop for the Windows programs of the win64 build under wine (kelra/test/Wine.h): an
// Xvfb display with a white root, so what a shaped window leaves see-through shows, and
// pictures of the screen.

#include "kelra/test/ChildProcess.h"
#include "kelra/test/Wine.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kelra::test {

class WineDesktop
{
public:
    // Throws std::runtime_error when Xvfb cannot start.
    WineDesktop();

    const std::string& display() const { return m_display; }
    ProcessResult run(const std::filesystem::path& program, std::vector<std::string> args,
                      std::chrono::milliseconds timeout = std::chrono::seconds(120)) const;
    // env: "NAME=value" entries on top of the desktop's; folder: the working folder.
    std::unique_ptr<ChildProcess> start(const std::filesystem::path& program,
                                        std::vector<std::string> args,
                                        const std::vector<std::string>& env = {},
                                        const std::filesystem::path& folder = {}) const;
    // A picture of the whole screen (ImageMagick's import), saved as PNG.
    void screenshot(const std::filesystem::path& png) const;

private:
    WineRun make(const std::filesystem::path& program, std::vector<std::string> args) const;

    std::unique_ptr<ChildProcess> m_xvfb;
    std::string m_display;
};

// The bytes a Windows program writes for a UTF-8 text in its ANSI code page (1252 under the
// wine runs of kelra/test/Wine.h).
std::string AnsiText(const std::string& utf8);

} // namespace kelra::test
