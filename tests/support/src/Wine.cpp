#include "kelra/test/Wine.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace kelra::test {

namespace {

namespace fs = std::filesystem;

const fs::path kWin64Build = fs::path(KELRA_SOURCE_DIR) / "build" / "win64";

} // namespace

fs::path WinePrefix()
{
    if (const char* prefix = std::getenv("WINEPREFIX"); prefix && *prefix)
        return prefix;
    return kWin64Build / "wineprefix";
}

namespace {

std::string wineBinary()
{
    // Debian keeps the 64-bit loader out of PATH.
    for (const char* candidate : {"/usr/lib/wine/wine64", "/usr/bin/wine64"})
        if (fs::exists(candidate))
            return candidate;
    throw std::runtime_error("wine64 is not installed (scripts/setup.sh installs it)");
}

} // namespace

fs::path Win64BuildFile(const std::string& relative)
{
    const fs::path file = kWin64Build / relative;
    if (!fs::is_regular_file(file))
        throw std::runtime_error(file.string() +
                                 " is missing: build the win64 preset first (scripts/test.sh does)");
    return file;
}

std::string WindowsPath(const fs::path& path)
{
    std::string out = "Z:";
    for (const char c : fs::absolute(path).lexically_normal().string())
        out += c == '/' ? '\\' : c;
    return out;
}

std::unique_ptr<ChildProcess> StartUnderWine(const WineRun& run)
{
    std::vector<std::string> argv{wineBinary(), run.program.string()};
    if (!run.folder.empty())
        argv.insert(argv.begin(), {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", run.folder.string()});
    argv.insert(argv.end(), run.args.begin(), run.args.end());
    // A UTF-8 locale, so wine reads non-ASCII arguments and file names as the UTF-8 they are;
    // the Windows side then runs with the ANSI code page 1252.
    std::vector<std::string> env{"WINEPREFIX=" + WinePrefix().string(), "WINEDEBUG=-all",
                                 "LC_ALL=C.UTF-8", "DISPLAY", "WAYLAND_DISPLAY"};
    env.insert(env.end(), run.env.begin(), run.env.end());
    // A run of the whole test command gives every Windows program one display, so the
    // prefix's desktop process, started on the first program's display, serves them all.
    const bool ownDisplay = std::any_of(run.env.begin(), run.env.end(),
                                        [](const std::string& e) { return e.starts_with("DISPLAY="); });
    if (const char* shared = std::getenv("KELRA_WINE_DISPLAY"); shared && *shared && !ownDisplay)
        env.push_back(std::string("DISPLAY=") + shared);
    return std::make_unique<ChildProcess>(argv, env,
                                          run.stderrFile.empty() ? "/dev/null" : run.stderrFile,
                                          run.inputPipe);
}

ProcessResult RunUnderWine(const WineRun& run, std::chrono::milliseconds timeout)
{
    return StartUnderWine(run)->wait(timeout);
}

} // namespace kelra::test
