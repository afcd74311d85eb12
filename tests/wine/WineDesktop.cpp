/*
 * Runs Windows programs on an X display and takes pictures of it. The constructor settles the
 * display's name, either a shared one from the environment or that of an Xvfb it starts; make()
 * puts that name into each program's environment, and run() and start() both go through make().
 * AnsiText stands apart and uses no display.
 */
#include "WineDesktop.h"

#include <cstdlib>
#include <iconv.h>
#include <stdexcept>

namespace kelra::test {

namespace fs = std::filesystem;

WineDesktop::WineDesktop()
{
    // The test command's display for Windows programs (1024 x 768, white root, as below): the
    // prefix's desktop process lives on it for the whole run.
    if (const char* shared = std::getenv("KELRA_WINE_DISPLAY"); shared && *shared) {
        // m_xvfb stays null here, so this object owns no server and leaves the shared one running.
        // An empty variable counts as unset.
        m_display = shared;
        return;
    }
    // With -displayfd 1 Xvfb picks a free display number itself and writes it to its standard
    // output once it is ready: a line "99" becomes ":99".
    m_xvfb = std::make_unique<ChildProcess>(std::vector<std::string>{
        "/usr/bin/Xvfb", "-displayfd", "1", "-wr", "-screen", "0", "1024x768x24", "-nolisten",
        "tcp"});
    const std::string number = m_xvfb->readLine(std::chrono::seconds(20));
    if (number.empty())
        throw std::runtime_error("Xvfb did not start");
    m_display = ":" + number;
}

WineRun WineDesktop::make(const fs::path& program, std::vector<std::string> args) const
{
    // No offer to install the .NET and HTML runtimes when the prefix is new.
    return WineRun{program, std::move(args),
                   {"DISPLAY=" + m_display, "WINEDLLOVERRIDES=mscoree,mshtml="}, {}};
}

ProcessResult WineDesktop::run(const fs::path& program, std::vector<std::string> args,
                               std::chrono::milliseconds timeout) const
{
    return RunUnderWine(make(program, std::move(args)), timeout);
}

std::unique_ptr<ChildProcess> WineDesktop::start(const fs::path& program,
                                                 std::vector<std::string> args,
                                                 const std::vector<std::string>& env,
                                                 const fs::path& folder) const
{
    WineRun run = make(program, std::move(args));
    run.env.insert(run.env.end(), env.begin(), env.end());
    run.folder = folder;
    return StartUnderWine(run);
}

void WineDesktop::screenshot(const fs::path& png) const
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
    // CP1252 takes one byte per character and UTF-8 at least one, so the input's size is always
    // enough. For "ç", two bytes go in, one comes out, room ends at 1 and the result is cut to 2 -
    // 1 = 1 byte.
    std::string out(in.size(), '\0');
    char* from = in.data();
    char* to = out.data();
    std::size_t left = in.size();
    std::size_t room = out.size();
    const std::size_t done = ::iconv(convert, &from, &left, &to, &room);
    ::iconv_close(convert);
    // Checked only after iconv_close, so the throw leaks no descriptor.
    if (done == static_cast<std::size_t>(-1))
        throw std::runtime_error("not a Windows-1252 text: " + utf8);
    out.resize(out.size() - room);
    return out;
}

} // namespace kelra::test
