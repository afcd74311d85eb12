/*
 * Gives a test a player's launcher under wine and a web server with a freshly published game
 * build, then lets the test drive the launcher and look at it from Linux. The constructor
 * publishes and lays out the install folder; start() must follow before there is a launcher to act
 * on. Windows, processes and clicks go through a probe program run on the same desktop, whose
 * printed lines are parsed here. Page script, logs and gate files pass through the shared work
 * folder. The destructor closes what still runs and puts the wine prefix back.
 */
#include "LauncherOnWine.h"

#include "../publish/GameBuild.h"

#include "kelra/common/Text.h"
#include "kelra/test/Wine.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace kelra::test {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The literal is split because a hex escape takes in every hex digit after it, and the next
// letters, "a" and "d", are hex digits. The publisher's ini and the player's settings both take
// the password from here, so they agree.
constexpr const char* kPassword = "Senha-Lan\xc3\xa7" "ador!7"; // "Senha-Lançador!7"

// getline yields nothing after a final separator, so an empty last field is dropped: "a|b|" gives
// two fields, while "a||b" gives three.
std::vector<std::string> fields(const std::string& line)
{
    std::vector<std::string> out;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, '|'))
        out.push_back(field);
    return out;
}

// Windows programs printing in text mode end lines in CR LF; a CR left on would spoil comparisons
// of the last field.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    for (auto line : SplitLines(text)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        out.push_back(std::move(line));
    }
    return out;
}

// Turns each GATE(name) into the Windows path of the file act(name) creates: GATE(news) becomes
// the path of "gate-news" in the folder. Every marker needs its closing bracket.
std::string replaceGates(std::string page, const fs::path& folder)
{
    // The page's length changes with each replacement, so the search starts afresh; the 5 skipped
    // below is the length of "GATE(".
    for (auto at = page.find("GATE("); at != std::string::npos; at = page.find("GATE(")) {
        const auto end = page.find(')', at);
        const std::string name = page.substr(at + 5, end - at - 5);
        page.replace(at, end - at + 1, WindowsPath(folder / ("gate-" + name)));
    }
    return page;
}

} // namespace

LauncherOnWine::LauncherOnWine(const std::string& page, bool newerLauncher)
{
    // Null outside a running test, so the object has to be made inside one.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    m_outputDir = fs::path(KELRA_TEST_OUTPUT_DIR) /
                  (std::string(info->test_suite_name()) + "." + info->name());
    // Emptied at the start and not at the end, so the last run's log and pictures stay to be
    // looked at.
    fs::remove_all(m_outputDir);
    fs::create_directories(m_outputDir);

    game = work / "game";
    install = work / "install";
    fs::create_directories(install);
    fs::create_directories(work / "www");
    nginx = std::make_unique<NginxServer>(work / "www");
    newsPageUrl = nginx->baseUrl() + "/news/index.html";
    publishedLauncher = work / "kelra2launcher.exe";
    fs::copy_file(Win64BuildFile("launcher/kelra2launcher.exe"), publishedLauncher);
    if (newerLauncher) {
        // The same program with other bytes: bytes after the image change its CRC, and
        // Windows loads it all the same.
        publishedLauncher = work / "release-2" / "kelra2launcher.exe";
        fs::create_directories(publishedLauncher.parent_path());
        WriteFile(publishedLauncher,
                  ReadFile(work / "kelra2launcher.exe") + std::string(512, '\0') + "build 2");
    }
    // Needs the server's address and the choice of launcher made above, since both go into the
    // publisher's ini. The install folder below gets the first copy in either case, so with
    // newerLauncher the published one differs from it.
    publish();

    // The player's folder before the first run: the launcher and its settings alone.
    fs::copy_file(work / "kelra2launcher.exe", install / "kelra2launcher.exe");
    WriteFile(install / "kelra2.settings",
              "UpdateBaseUrl=" + nginx->baseUrl() + "\r\nArchivePassword=" + kPassword +
                  "\r\nNewsPageUrl=" + newsPageUrl + "\r\nLaunchToken=" + kWineToken +
                  "\r\nLaunchTokenLog=" + kWineTokenLog + "\r\nBrowserPath=" +
                  WindowsPath(Win64BuildFile("tests/windows/browser/kelra_standin_browser.exe")) +
                  "\r\n");
    WriteFile(work / "page.txt", replaceGates(page, work.path()));

    // No player of this machine accepted the terms yet (the flag is the prefix's).
    termsFlag = WinePrefix() / "drive_c" / "windows" / "vardo2_validated.ini";
    fs::remove(termsFlag);
}

// The client's window is closed before the launcher's. File errors go into ec and are ignored,
// since an exception leaving a destructor would end the whole test program.
LauncherOnWine::~LauncherOnWine()
{
    // What a failed test left running goes the way a player would end it.
    std::error_code ec;
    if (m_launcher) {
        closeWindows("Kelra2ClientWindow");
        closeWindows("TGAMELAUNCHER");
        m_launcher->wait(30s);
    }
    fs::copy_file(work / "standin.log", m_outputDir / "standin.log",
                  fs::copy_options::overwrite_existing, ec);
    // Set only once recordWebAddresses has read the old command. The handler lives in the prefix's
    // registry and would outlast this test; probe can throw, hence the catch.
    if (!m_webHandlerBefore.empty()) {
        try {
            probe({"open-command", "http", m_webHandlerBefore});
        } catch (...) {
        }
    }
    fs::remove(termsFlag, ec);
}

void LauncherOnWine::publish()
{
    // A game build with the demo client, whose window opens only for the launch token.
    WriteGameBuild(game, 2);
    fs::copy_file(Win64BuildFile("tools/client/kelra2client.exe"), game / "kelra2client.exe");
    fs::create_directories(work / "www" / "news");
    for (const char* name : {"index.html", "news.css", "news.js"})
        fs::copy_file(fs::path(KELRA_WEB_NEWS_DIR) / name, work / "www" / "news" / name);
    WriteFile(work / "publish.ini",
              "Game = " + game.string() + "\nOutput = " + (work / "www").string() +
                  "\nBaseUrl = " + nginx->baseUrl() + "\nArchivePassword = " + kPassword +
                  "\nPack = data, pack\nLauncher = " + publishedLauncher.string() +
                  "\nLastVersion = 2001\nCurrentVersion = 2.0.0.1\n");
    // A failed publish throws with the tool's output, so the constructor fails instead of leaving
    // a test with a half-filled server.
    const auto published =
        RunProcess({KELRA2PUBLISH, (work / "publish.ini").string()}, {"LC_ALL=C.UTF-8"});
    if (!published.exited || published.exitCode != 0)
        throw std::runtime_error("kelra2publish failed: " + published.output);
}

void LauncherOnWine::start()
{
    // The prefix's desktop first: one that starts with the launcher may not know the
    // screen's size yet when the splash is placed.
    windows();
    m_launcher = desktop.start(install / "kelra2launcher.exe", {},
                               {"KELRA_STANDIN_LOG=" + WindowsPath(work / "standin.log"),
                                "KELRA_STANDIN_PAGE=" + WindowsPath(work / "page.txt")},
                               install);
}

// The name must be the one written in the page's GATE(name); only the file's path matters here,
// its content is empty.
void LauncherOnWine::act(const std::string& gate) const
{
    WriteFile(work / ("gate-" + gate), "");
}

// Throws only when the probe does not end in time. Its exit status is not looked at, so callers
// judge by the lines they get.
std::vector<std::string> LauncherOnWine::probe(const std::vector<std::string>& args) const
{
    const auto result = desktop.run(Win64BuildFile("tests/windows/tools/kelra_window_probe.exe"),
                                    args, 60s);
    if (!result.exited)
        throw std::runtime_error("the window probe did not end");
    return lines(result.output);
}

std::vector<WinWindow> LauncherOnWine::windows() const
{
    std::vector<WinWindow> out;
    for (const auto& line : probe({"windows"})) {
        const auto f = fields(line);
        // The probe prints twelve fields, but a window without an owner ends in "|" and yields
        // eleven. Field 2, the process, is not carried over.
        if (f.size() < 11)
            continue;
        out.push_back({f[0], f[1], f[3] == "1", f[4] == "1", std::stoi(f[5]), std::stoi(f[6]),
                       std::stoi(f[7]), std::stoi(f[8]), f[9] == "1", f[10] == "1",
                       f.size() > 11 ? f[11] : ""});
    }
    return out;
}

// Hidden windows count too; of several with the class, the first the system lists is returned.
std::optional<WinWindow> LauncherOnWine::window(const std::string& className) const
{
    for (const auto& w : windows())
        if (w.className == className)
            return w;
    return std::nullopt;
}

// Looks at least once, whatever the timeout. When time runs out it returns the last look, which
// may be a window that ok refused, so a caller must check the state again and not just that there
// is a value.
std::optional<WinWindow> LauncherOnWine::waitForWindow(const std::string& className,
                                                       bool (*ok)(const WinWindow&),
                                                       std::chrono::milliseconds timeout) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::optional<WinWindow> seen;
    do {
        seen = window(className);
        if (seen && ok(*seen))
            return seen;
        std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return seen;
}

std::vector<std::string> LauncherOnWine::processes() const
{
    std::vector<std::string> out;
    for (const auto& line : probe({"processes"})) {
        const auto f = fields(line);
        if (f.size() == 3)
            out.push_back(f[2]);
    }
    return out;
}

// True means WM_CLOSE was posted to at least one window, not that any has closed yet.
bool LauncherOnWine::closeWindows(const std::string& className) const
{
    const auto result = desktop.run(Win64BuildFile("tests/windows/tools/kelra_window_probe.exe"),
                                    {"close", className}, 60s);
    return result.exited && result.exitCode == 0;
}

// The click is posted as well, so its effect may come after the return.
bool LauncherOnWine::click(const std::string& title, int id) const
{
    const auto result = desktop.run(Win64BuildFile("tests/windows/tools/kelra_window_probe.exe"),
                                    {"click", title, std::to_string(id)}, 60s);
    return result.exited && result.exitCode == 0;
}

// The start is counted from the window's top left corner, and the way is covered in ten steps: dx
// 50 moves 5 pixels at a time. False when no shown window has the class.
bool LauncherOnWine::drag(const std::string& className, int x, int y, int dx, int dy) const
{
    const auto result = desktop.run(
        Win64BuildFile("tests/windows/tools/kelra_window_probe.exe"),
        {"drag", className, std::to_string(x), std::to_string(y), std::to_string(dx),
         std::to_string(dy)},
        60s);
    return result.exited && result.exitCode == 0;
}

void LauncherOnWine::recordWebAddresses()
{
    // The recorder writes beside itself, so its own folder keeps its files apart from the rest.
    const fs::path handler = work / "web-handler" / "kelra_record_start.exe";
    fs::create_directories(handler.parent_path());
    fs::copy_file(Win64BuildFile("tests/windows/tools/kelra_record_start.exe"), handler);
    const auto before = probe({"open-command", "http"});
    if (before.empty())
        throw std::runtime_error("the prefix has no open command for http");
    // Kept before the command is changed, so the destructor can restore it even if the check below
    // throws.
    m_webHandlerBefore = before.front();
    // The quotes keep a path with spaces, and the address in %1, each one argument. The probe
    // prints the command as read back from the registry, which is what the check looks at.
    const auto now = probe({"open-command", "http", "\"" + WindowsPath(handler) + "\" \"%1\""});
    if (now.empty() || now.front().find("kelra_record_start") == std::string::npos)
        throw std::runtime_error("the stand-in did not become the open command for http");
}

// Each start of the handler replaces the file, so these are the arguments of the latest start
// alone; empty before the first.
std::vector<std::string> LauncherOnWine::webAddressesOpened() const
{
    std::error_code ec;
    const fs::path recorded = work / "web-handler" / "handed-over";
    if (!fs::exists(recorded, ec))
        return {};
    return lines(ReadFile(recorded));
}

// The recorder writes this file after "handed-over", so it can still be absent just after the
// address has shown up.
std::string LauncherOnWine::webHandlerStartedBy() const
{
    std::error_code ec;
    const fs::path recorded = work / "web-handler" / "started-by";
    if (!fs::exists(recorded, ec))
        return {};
    const auto found = lines(ReadFile(recorded));
    return found.empty() ? std::string() : found.front();
}

std::vector<std::string> LauncherOnWine::standinLog() const
{
    std::error_code ec;
    if (!fs::exists(work / "standin.log", ec))
        return {};
    return lines(ReadFile(work / "standin.log"));
}

std::vector<std::string> LauncherOnWine::evaluated() const
{
    // The 9 cut off below is the length of "evaluate ", leaving the bare expression.
    std::vector<std::string> out;
    for (const auto& line : standinLog())
        if (line.starts_with("evaluate "))
            out.push_back(line.substr(9));
    return out;
}

// Wants the whole expression, and searches the log from its beginning, so one evaluated before the
// call counts at once.
bool LauncherOnWine::waitForEvaluated(const std::string& expression,
                                      std::chrono::milliseconds timeout) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        const auto all = evaluated();
        if (std::find(all.begin(), all.end(), expression) != all.end())
            return true;
        std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

// Runs the Linux updater on a twin folder holding the same first launcher and settings, against
// the same server, so its output can be set beside what the Windows launcher did. The copies do
// not overwrite, so a second call on the same object throws.
std::vector<std::string> LauncherOnWine::linuxPageCalls() const
{
    const fs::path twin = work / "linux";
    fs::create_directories(twin);
    fs::copy_file(work / "kelra2launcher.exe", twin / "kelra2launcher.exe");
    fs::copy_file(install / "kelra2.settings", twin / "kelra2.settings");
    WriteFile(work / "ZulLauncher.image", "#!/bin/sh\nexit 0\n");
    const auto run = RunProcess({KELRA2UPDATE, "--launcher", (twin / "kelra2launcher.exe").string(),
                                 "--updater-image", (work / "ZulLauncher.image").string(),
                                 twin.string()},
                                {"LC_ALL=C.UTF-8"}, 300s);
    if (!run.exited || run.exitCode != 0)
        throw std::runtime_error("kelra2update failed: " + run.output);
    return lines(run.output);
}

void LauncherOnWine::shot(const std::string& name) const
{
    desktop.screenshot(m_outputDir / (name + ".png"));
}

} // namespace kelra::test
