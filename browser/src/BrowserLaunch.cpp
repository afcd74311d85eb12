/*
 * Turns browser settings into a running headless browser. LaunchBrowser() resolves the program and
 * the runtime folder, reads the cursor script, picks the user and makes the profile folder, and
 * only then builds the arguments and the environment, since both need the profile's path. An
 * unusable program, profile or process start ends in LaunchError. The runtime files are optional:
 * an embedded script stands in for an absent one, and without a template folder nothing is copied.
 */
#include "BrowserLaunch.h"

#include <fstream>
#include <kelra/browser/BrowserRuntime.h>
#include <kelra/common/ExePath.h>
#include <kelra/common/Text.h>
#include <sstream>

namespace kelra::embedded {
std::span<const unsigned char> browser_cursor_js();
}

namespace kelra::browser {

namespace fs = std::filesystem;

namespace {

// Gives an empty string for a file that cannot be opened as well as for an empty one;
// cursorScript() treats both alike.
std::string readFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    if (!in)
        return {};
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Fills gaps only: a file already present in the target stays as it is, so a reused profile folder
// keeps what earlier runs wrote.
void copyMissing(const fs::path& from, const fs::path& to)
{
    std::error_code ec;
    if (!fs::is_directory(from, ec))
        return;
    // A directory is visited before its contents, so to/a exists by the time from/a/b is copied.
    // An error in the body does not end the walk, because increment(ec) sets ec anew; only a
    // failed step of the iterator does.
    for (auto it = fs::recursive_directory_iterator(from, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        fs::path rel = fs::relative(it->path(), from, ec);
        fs::path target = to / rel;
        if (it->is_directory(ec))
            fs::create_directories(target, ec);
        else if (!fs::exists(target, ec))
            fs::copy_file(it->path(), target, ec);
    }
}

fs::path findProgram(const BrowserSettings& settings)
{
    // A configured path that cannot run is an error; it does not fall back to the search.
    fs::path program = settings.browserPath.empty() ? FindBrowser() : settings.browserPath;
    if (program.empty())
        throw LaunchError(BrowserSearchText());
    if (!IsRunnable(program))
        throw LaunchError("the browser \"" + PathToUtf8(program) +
                          "\" does not exist or cannot be run");
    return program;
}

std::string cursorScript(const fs::path& runtime)
{
    std::string script = readFile(runtime / fs::path(kCursorScriptFile).filename());
    if (script.empty()) {
        auto embedded = embedded::browser_cursor_js();
        script.assign(reinterpret_cast<const char*>(embedded.data()), embedded.size());
    }
    return script;
}

std::unique_ptr<BrowserProfile> makeProfile(const BrowserSettings& settings,
                                            const fs::path& runtime, const BrowserUser& user)
{
    std::unique_ptr<BrowserProfile> profile;
    try {
        profile = settings.profileFolder.empty()
                      ? BrowserProfile::makeTemporary(TemporaryProfileParent(runtime), user)
                      : BrowserProfile::useFolder(settings.profileFolder, user);
    } catch (const std::exception& e) {
        throw LaunchError(e.what());
    }
    // The template goes in before handOver(), so its files are already in the folder when that
    // call runs.
    copyMissing(runtime / fs::path(kProfileTemplateFolder).filename(), profile->path());
    profile->handOver();
    return profile;
}

std::vector<std::string> arguments(const fs::path& program, const fs::path& profile,
                                   const BrowserSettings& settings)
{
    // args[0] is only the file name (/usr/bin/chromium gives chromium); the full path travels in
    // LaunchCommand::program. A width of 1280 and a height of 720 give --window-size=1280,720.
    return {
        PathToUtf8(program.filename()),
        "--headless=new",
        "--remote-debugging-pipe",
        "--user-data-dir=" + PathToUtf8(profile),
        "--no-first-run",
        "--no-default-browser-check",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--disable-default-apps",
        "--disable-extensions",
        "--disable-breakpad",
        "--password-store=basic",
        "--mute-audio",
        "--disable-gpu",
        "--window-size=" + std::to_string(settings.width) + "," + std::to_string(settings.height),
        "about:blank",
    };
}

} // namespace

LaunchedBrowser LaunchBrowser(const BrowserSettings& settings)
{
    LaunchedBrowser launched;
    const fs::path program = findProgram(settings);
    launched.name = PathToUtf8(program);
    const fs::path runtime = settings.runtimeFolder.empty() ? ExecutableFolder() / kRuntimeFolder
                                                            : settings.runtimeFolder;
    launched.cursorScript = cursorScript(runtime);

    // A web engine never runs as the administrator; its profile belongs to its user.
    LaunchCommand command;
    command.user = ChooseBrowserUser();
    // launched owns the profile from here on, so a failed start below releases it while the
    // exception unwinds.
    launched.profile = makeProfile(settings, runtime, command.user);
    const fs::path profile = launched.profile->path();
    command.program = program;
    command.args = arguments(program, profile, settings);
    command.env = BrowserEnvironment(command.user, profile);
    try {
        launched.process = BrowserProcess::start(command);
    } catch (const std::exception& e) {
        throw LaunchError("cannot start \"" + launched.name + "\": " + e.what());
    }
    return launched;
}

} // namespace kelra::browser
