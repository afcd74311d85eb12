// kelra2launcher.exe under wine as a player meets it: the splash, the page's announcement
// bringing up the main window, the update from nginx with the page following it as the Linux
// engine's page does, play starting the demo client with the launch token and minimising the
// launcher, and the page's close ending the launcher with its browser.
#include "LauncherOnWine.h"
#include "TwinUpdate.h"

#include "kelra/core/update/PageScripts.h"
#include "kelra/core/update/StatusTexts.h"
#include "kelra/test/Wine.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <gtest/gtest.h>
#include <thread>

namespace kelra::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kLong = 90s;
// The session's screen (wine keeps the size of the display its desktop began on, so every
// suite of the prefix has the same): the main window is wider and overhangs both sides.
constexpr int kScreenWidth = 1024;
constexpr int kScreenHeight = 768;

bool Shown(const WinWindow& w)
{
    return w.visible && w.width > 0;
}

bool SplashCentred(const WinWindow& w)
{
    return Shown(w) && w.width == 300 && w.height == 284 && w.x == (kScreenWidth - 300) / 2 &&
           w.y == (kScreenHeight - 284) / 2;
}

bool AtRealSize(const WinWindow& w)
{
    return w.visible && w.width == 1202 && w.height == 703;
}

bool Minimised(const WinWindow& w)
{
    return w.iconic;
}

std::string Listed(const std::vector<WinWindow>& windows)
{
    std::string out;
    for (const auto& w : windows)
        out += w.className + " \"" + w.title + "\" visible " + std::to_string(w.visible) + " at " +
               std::to_string(w.x) + "," + std::to_string(w.y) + " " + std::to_string(w.width) +
               "x" + std::to_string(w.height) + "\n";
    return out;
}

bool IsPageCall(const std::string& line)
{
    return line.starts_with("appSetProgress") || line.starts_with("appPlayGameStatus");
}

std::vector<std::string> PageCalls(const std::vector<std::string>& lines)
{
    std::vector<std::string> out;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(out), IsPageCall);
    return StablePageCalls(out);
}

// The command lines (arguments joined by blanks) of the Linux processes wine runs for a
// Windows program of that name.
std::vector<std::string> CommandLinesOf(const std::string& program)
{
    std::vector<std::string> out;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return out;
    while (const dirent* entry = ::readdir(proc)) {
        if (!std::all_of(entry->d_name, entry->d_name + std::strlen(entry->d_name), ::isdigit))
            continue;
        std::string line;
        try {
            line = ReadFile(fs::path("/proc") / entry->d_name / "cmdline");
        } catch (...) {
            continue;
        }
        std::replace(line.begin(), line.end(), '\0', ' ');
        if (line.find(program) != std::string::npos)
            out.push_back(line);
    }
    ::closedir(proc);
    return out;
}

bool Running(const LauncherOnWine& h, const std::string& program)
{
    const auto all = h.processes();
    return std::find(all.begin(), all.end(), program) != all.end();
}

bool WaitUntilEnded(const LauncherOnWine& h, const std::string& program)
{
    const auto deadline = std::chrono::steady_clock::now() + kLong;
    while (Running(h, program)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(200ms);
    }
    return true;
}

TEST(LauncherOnWine, FromSplashThroughTheUpdateToPlayAndClose)
{
    LauncherOnWine h("when GATE(ready) | alert | app.LauncherRead\n"
                     "after appShowTerms(); | alert | app.AcceptTerms\n"
                     "when GATE(play) | alert | app.PlayGame\n"
                     "when GATE(close) | alert | app.Close\n");
    h.start();

    // The splash comes first, centred, the main window there but without a size. (wine may
    // report a window just mapped without a window manager at 0,0 for a moment.)
    const auto splash = h.waitForWindow("TSPLASH", SplashCentred, kLong);
    ASSERT_TRUE(splash && Shown(*splash)) << "no splash; the windows:\n" << Listed(h.windows());
    EXPECT_TRUE(SplashCentred(*splash)) << splash->x << "," << splash->y;
    EXPECT_EQ(splash->title, "Vardo2 Game Launcher");
    const auto early = h.window("TGAMELAUNCHER");
    ASSERT_TRUE(early) << "no main window";
    EXPECT_FALSE(Shown(*early)) << "main window shown before the page was ready";
    h.shot("1-splash");
    EXPECT_TRUE(std::none_of(h.evaluated().begin(), h.evaluated().end(), IsPageCall))
        << "the update started before the page was ready";

    // The page announces itself: the main window replaces the splash.
    h.act("ready");
    const auto main = h.waitForWindow("TGAMELAUNCHER", AtRealSize, kLong);
    ASSERT_TRUE(main && AtRealSize(*main)) << "main window never shown at its size";
    EXPECT_EQ(main->x, (kScreenWidth - 1202) / 2);
    EXPECT_EQ(main->y, (kScreenHeight - 703) / 2);
    const auto splashLater = h.window("TSPLASH");
    EXPECT_FALSE(splashLater && splashLater->visible) << "splash still shown";

    // No terms accepted on this machine yet: the page is asked to show them, before any
    // progress; the update runs and the page follows it as the Linux engine's page does.
    ASSERT_TRUE(h.waitForEvaluated(std::string(update::kPlayGameStatusScript), kLong))
        << "play never enabled";
    const auto evaluated = h.evaluated();
    const auto terms = std::find(evaluated.begin(), evaluated.end(), "appShowTerms();");
    ASSERT_NE(terms, evaluated.end()) << "the terms were not shown";
    EXPECT_TRUE(std::none_of(evaluated.begin(), terms, IsPageCall));
    const auto calls = PageCalls(evaluated);
    const auto expected = PageCalls(h.linuxPageCalls());
    EXPECT_TRUE(calls == expected) << LineDifferences(calls, expected);
    for (const auto& call : {update::ProgressSizeScript(1, 682), update::ProgressSizeScript(2, 682),
                             update::ProgressInfoScript(update::CompletionText("2.0.0.1"))})
        EXPECT_NE(std::find(calls.begin(), calls.end(), call), calls.end()) << call;
    EXPECT_EQ(calls.back(), update::kPlayGameStatusScript);
    const auto installed = GameFiles(h.install);
    const auto released = GameFiles(h.game);
    EXPECT_TRUE(installed == released) << TreeDifferences(installed, released);
    // The page's acceptance of the terms is kept for the machine.
    const auto deadline = std::chrono::steady_clock::now() + kLong;
    while (!fs::exists(h.termsFlag) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(fs::exists(h.termsFlag)) << "the terms' acceptance was not kept";
    std::this_thread::sleep_for(500ms); // the last frame on the screen
    h.shot("2-up-to-date");

    // Play: the demo client opens its game window, which it does for the launch token only,
    // and the launcher goes to the taskbar.
    h.act("play");
    const auto client = h.waitForWindow("Kelra2ClientWindow", Shown, kLong);
    ASSERT_TRUE(client && Shown(*client)) << "the client's game window never opened";
    EXPECT_EQ(client->title, "Vardo2 - Quintor");
    // wine shows a Windows program's command line as the process's arguments, blank-padded.
    std::string all;
    for (auto line : CommandLinesOf("kelra2client.exe")) {
        all += line + "\n";
        line.erase(line.find_last_not_of(' ') + 1);
        if (line.starts_with(WindowsPath(h.install / "kelra2client.exe"))) {
            EXPECT_EQ(line, WindowsPath(h.install / "kelra2client.exe") + " " + kWineToken);
        }
    }
    EXPECT_NE(all.find(WindowsPath(h.install / "kelra2client.exe")), std::string::npos) << all;
    const auto minimised = h.waitForWindow("TGAMELAUNCHER", Minimised, kLong);
    EXPECT_TRUE(minimised && minimised->iconic) << "the launcher did not minimise";
    h.shot("3-after-play");

    // The game ends; the page's close ends the launcher, and its browser with it.
    ASSERT_TRUE(h.closeWindows("Kelra2ClientWindow"));
    EXPECT_TRUE(WaitUntilEnded(h, "kelra2client.exe"));
    ASSERT_TRUE(Running(h, "kelra2launcher.exe")) << "the launcher ended before its close";
    h.act("close");
    const auto status = h.launcher().wait(kLong);
    ASSERT_TRUE(status.exited) << "the launcher did not end";
    EXPECT_EQ(status.exitCode, 0);
    EXPECT_TRUE(WaitUntilEnded(h, "kelra_standin_browser.exe")) << "the browser was left running";
    EXPECT_FALSE(Running(h, "kelra2launcher.exe"));
    const auto log = h.standinLog();
    const auto closeAt = std::find(log.begin(), log.end(), "dialog alert app.Close");
    EXPECT_NE(closeAt, log.end());
}

// The self-update as a Windows player gets it: release 1's launcher finds release 2's newer
// build on the server, writes its updater as ZulLauncher.exe over the old one, fetches the new
// launcher and hands over; ZulLauncher.exe puts it in place and starts it, and the new launcher
// finds itself current and brings the game up to date.
TEST(LauncherOnWine, UpdatesItselfThroughTheUpdaterAndTheNewLauncherEndsUpToDate)
{
    LauncherOnWine h("when GATE(ready) | alert | app.LauncherRead\n"
                     "after appShowTerms(); | alert | app.AcceptTerms\n",
                     true);
    WriteFile(h.install / "ZulLauncher.exe", "the updater of release 1");
    h.act("ready"); // each launcher's page announces itself once loaded
    h.start();

    const auto first = h.launcher().wait(kLong);
    ASSERT_TRUE(first.exited) << "release 1's launcher did not hand over; the windows:\n"
                              << Listed(h.windows());
    EXPECT_TRUE(ReadFile(h.install / "ZulLauncher.exe") ==
                ReadFile(Win64BuildFile("updater/ZulLauncher.exe")))
        << "the updater was not refreshed";
    EXPECT_FALSE(fs::exists(h.install / "ZulLauncher")) << "an updater without its suffix";

    ASSERT_TRUE(h.waitForEvaluated(std::string(update::kPlayGameStatusScript), 3 * kLong))
        << "the new launcher never ended up to date; the windows:\n"
        << Listed(h.windows());
    EXPECT_TRUE(ReadFile(h.install / "kelra2launcher.exe") == ReadFile(h.publishedLauncher))
        << "not release 2's launcher";
    EXPECT_TRUE(Running(h, "kelra2launcher.exe"));
    const auto evaluated = h.evaluated();
    EXPECT_NE(std::find(evaluated.begin(), evaluated.end(),
                        update::ProgressInfoScript(update::CompletionText("2.0.0.1"))),
              evaluated.end());
    const auto installed = GameFiles(h.install);
    const auto released = GameFiles(h.game);
    EXPECT_TRUE(installed == released) << TreeDifferences(installed, released);
    h.shot("up-to-date-after-self-update");

    // The new launcher's window may come up after its page has run (its window thread starts
    // on its own): the close is asked for until a window of the launcher takes it.
    const auto deadline = std::chrono::steady_clock::now() + kLong;
    bool closed = h.closeWindows("TGAMELAUNCHER");
    while (!closed && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(200ms);
        closed = h.closeWindows("TGAMELAUNCHER");
    }
    ASSERT_TRUE(closed) << "no launcher window took the close; the windows:\n"
                        << Listed(h.windows());
    EXPECT_TRUE(WaitUntilEnded(h, "kelra2launcher.exe"));
}

} // namespace
} // namespace kelra::test
