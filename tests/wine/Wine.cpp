/*
 * Keeps a virtual X display and a wine server running for the life of a WineSession and starts
 * Windows programs against them. The constructor goes in a fixed order, display, server, then
 * wineboot, because the environment given to each program names the display. Both run and start
 * use that environment; run waits for the result, start hands back the running child.
 */
#include "Wine.h"

#include <cstdlib>
#include <iconv.h>
#include <stdexcept>

namespace kelra::test {

namespace fs = std::filesystem;

namespace {

constexpr const char* kWine = "/usr/lib/wine/wine64";
constexpr const char* kWineServer = "/usr/bin/wineserver";

// Holds only for text that has no single quote in it.
std::string Quoted(const std::string& text)
{
    return "'" + text + "'";
}

// The server of the prefix, run by the shell so it does not hold any pipe of ours.
int WineServer(const std::string& option)
{
    const std::string command = "WINEPREFIX=" + Quoted(KELRA_WINE_PREFIX) + " " + kWineServer +
                                " " + option + " >/dev/null 2>&1";
    return std::system(command.c_str());
}

} // namespace

fs::path Win64Program(const std::string& relativePath)
{
    const fs::path path = fs::path(KELRA_SOURCE_DIR) / "build" / "win64" / relativePath;
    if (!fs::exists(path))
        throw std::runtime_error(path.string() + " is missing: build the win64 preset first");
    return path;
}

WineSession::WineSession()
{
    if (!fs::exists(kWine))
        throw std::runtime_error(std::string(kWine) + " is missing");
    // With -displayfd 1 the X server picks a free display number itself and prints it once it is
    // ready, so sessions side by side don't clash. Reading "99" gives the display ":99".
    m_xvfb = std::make_unique<ChildProcess>(std::vector<std::string>{
        "/usr/bin/Xvfb", "-displayfd", "1", "-wr", "-screen", "0", "1024x768x24", "-nolisten",
        "tcp"});
    const std::string number = m_xvfb->readLine(std::chrono::seconds(20));
    if (number.empty())
        throw std::runtime_error("Xvfb did not start");
    m_display = ":" + number;
    fs::create_directories(KELRA_WINE_PREFIX);
    // The -p option keeps the server alive between programs, so it must be ended explicitly with
    // -k in the destructor.
    if (WineServer("-p") != 0)
        throw std::runtime_error("wineserver did not start");
    // The first run creates the prefix; later ones only start the programs.
    const ProcessResult boot = run({kWine, "wineboot"}, std::chrono::seconds(300));
    // Only a wineboot that didn't finish counts as failure; its exit code is not looked at.
    if (!boot.exited)
        throw std::runtime_error("the wine prefix could not be made");
}

WineSession::~WineSession()
{
    WineServer("-k");
}

std::vector<std::string> WineSession::environment() const
{
    return {"WINEPREFIX=" + std::string(KELRA_WINE_PREFIX),
            "WINEDEBUG=-all",
            // No offer to install the .NET and HTML runtimes into a new prefix.
            "WINEDLLOVERRIDES=mscoree,mshtml=",
            "DISPLAY=" + m_display,
            "WAYLAND_DISPLAY",
            "LANG=C.UTF-8",
            "LC_ALL"};
}

// The wine path is put in front unless it is already there, so {"wineboot"} and {kWine,
// "wineboot"} run the same command.
ProcessResult WineSession::run(std::vector<std::string> argv,
                               std::chrono::milliseconds timeout) const
{
    if (argv.empty() || argv[0] != kWine)
        argv.insert(argv.begin(), kWine);
    return RunProcess(std::move(argv), environment(), timeout);
}

// Adds the wine path unconditionally, so argv must begin with the Windows program.
std::unique_ptr<ChildProcess> WineSession::start(std::vector<std::string> argv) const
{
    argv.insert(argv.begin(), kWine);
    return std::make_unique<ChildProcess>(std::move(argv), environment());
}

void WineSession::screenshot(const fs::path& png) const
{
    fs::create_directories(png.parent_path());
    const ProcessResult shot = RunProcess(
        {"/usr/bin/import", "-display", m_display, "-window", "root", png.string()});
    if (!shot.exited || shot.exitCode != 0)
        throw std::runtime_error("no screenshot: " + png.string());
}

std::string AnsiText(const std::string& utf8)
{
    iconv_t convert = ::iconv_open("CP1252", "UTF-8");
    if (convert == reinterpret_cast<iconv_t>(-1))
        throw std::runtime_error("no CP1252 conversion");
    std::string in = utf8;
    // A CP1252 character takes one byte and its UTF-8 form at least one, so the input size is
    // enough room. "Ação" is 6 bytes in and 4 out; room ends at 2 and the result is cut to 4.
    std::string out(in.size(), '\0');
    char* from = in.data();
    char* to = out.data();
    std::size_t left = in.size();
    std::size_t room = out.size();
    const std::size_t done = ::iconv(convert, &from, &left, &to, &room);
    ::iconv_close(convert);
    if (done == static_cast<std::size_t>(-1))
        throw std::runtime_error("not a Windows-1252 text: " + utf8);
    out.resize(out.size() - room);
    return out;
}

} // namespace kelra::test
