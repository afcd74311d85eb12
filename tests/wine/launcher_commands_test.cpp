// Every command of the news page through kelra2launcher.exe under wine, as one player's
// session: the page sends each command when the test opens its gate, in the table's order,
// and each row checks what the player then sees. The player's own acts (a tick in the options
// dialog, its close box, a drag of the page) come from the window probe.
#include "LauncherOnWine.h"

#include "kelra/common/Text.h"
#include "kelra/test/Wine.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

namespace kelra::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kLong = 90s;
// The session's screen (tests/wine/WineDesktop.cpp) and the main window on it.
constexpr int kScreenWidth = 1024;
constexpr int kScreenHeight = 768;
constexpr int kMainWidth = 1202;
constexpr int kMainHeight = 703;
constexpr int kCentreX = (kScreenWidth - kMainWidth) / 2;
constexpr int kCentreY = (kScreenHeight - kMainHeight) / 2;
// A point of the page (not the skin) inside the screen, and how far the player drags it.
constexpr int kOnPageX = 400;
constexpr int kOnPageY = 300;
constexpr int kDragX = -120;
constexpr int kDragY = 45;
// The options dialog (winui/res/Config.rc, ResourceIds.h).
constexpr const char* kOptionsTitle = "Op\xc3\xa7\xc3\xb5" "es";
constexpr int kDebugLogBox = 1108;
constexpr const char* kWebAddress = "http://news.example.test/patch?notes=1|2";

bool Centred(const WinWindow& w)
{
    return w.visible && !w.iconic && w.width == kMainWidth && w.height == kMainHeight &&
           w.x == kCentreX && w.y == kCentreY;
}

bool Dragged(const WinWindow& w)
{
    return w.x == kCentreX + kDragX && w.y == kCentreY + kDragY;
}

bool Minimised(const WinWindow& w)
{
    return w.iconic;
}

bool Enabled(const WinWindow& w)
{
    return w.enabled;
}

bool Shown(const WinWindow& w)
{
    return w.visible && w.width > 0;
}

std::string Listed(const std::vector<WinWindow>& windows)
{
    std::string out;
    for (const auto& w : windows)
        out += w.className + " \"" + w.title + "\" visible " + std::to_string(w.visible) +
               " enabled " + std::to_string(w.enabled) + " owner " + w.owner + " at " +
               std::to_string(w.x) + "," + std::to_string(w.y) + " " + std::to_string(w.width) +
               "x" + std::to_string(w.height) + "\n";
    return out;
}

std::size_t Count(const std::vector<std::string>& lines, const std::string& line)
{
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

// The launcher answers every dialog of the page without showing it (dismissed).
bool Answered(const std::vector<std::string>& lines)
{
    return std::any_of(lines.begin(), lines.end(),
                       [](const std::string& line) { return line.starts_with("answered "); });
}

// The stand-in's log from the page's dialog with that message on.
std::vector<std::string> After(const std::vector<std::string>& log, const std::string& message)
{
    const auto at = std::find(log.begin(), log.end(), "dialog alert " + message);
    return at == log.end() ? std::vector<std::string>{} : std::vector<std::string>(at, log.end());
}

// The page's answer to its dialog with that message, once the launcher has given it.
bool WaitForAnswer(const LauncherOnWine& h, const std::string& message)
{
    const auto deadline = std::chrono::steady_clock::now() + kLong;
    do {
        if (Answered(After(h.standinLog(), message)))
            return true;
        std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

// The last character of the option's line in a settings file ("?" when there is none).
char OptionFlag(const fs::path& file, const std::string& key)
{
    std::error_code ec;
    if (!fs::exists(file, ec))
        return '?';
    for (auto line : SplitLines(ReadFile(file))) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        if (line.starts_with(key) && !line.empty())
            return line.back();
    }
    return '?';
}

bool Running(const LauncherOnWine& h, const std::string& program)
{
    const auto all = h.processes();
    return std::find(all.begin(), all.end(), program) != all.end();
}

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

struct CommandRow
{
    std::string gate;    // opened by the test when the page is to send the command
    std::string message; // the page's dialog text; none: a step of the player's alone
    std::function<void(LauncherOnWine&, const CommandRow&)> check;
};

void ConfigOpensModalSavesThenAnswers(LauncherOnWine& h, const CommandRow& row)
{
    const auto dialog = h.waitForWindow("#32770", Shown, kLong);
    ASSERT_TRUE(dialog && Shown(*dialog)) << "no options dialog; the windows:\n"
                                           << Listed(h.windows());
    EXPECT_EQ(dialog->title, kOptionsTitle);
    EXPECT_EQ(dialog->owner, "TGAMELAUNCHER") << "not over the launcher";
    const auto main = h.window("TGAMELAUNCHER");
    ASSERT_TRUE(main);
    EXPECT_FALSE(main->enabled) << "the launcher still takes input: the dialog is not modal";
    // The page's call waits while the dialog is open (the dialog is on the screen, so the
    // command has been carried out as far as it will be before the close).
    const auto open = After(h.standinLog(), row.message);
    ASSERT_FALSE(open.empty()) << "the page's dialog was not logged";
    EXPECT_FALSE(Answered(open)) << "the page got its answer before the close";
    EXPECT_NE(OptionFlag(h.install / "kelra2.dat", "SOFTWARE_DEBUGLOG"), '1');

    // The player ticks the debug log and closes the dialog: it saves, and only then does the
    // page's call return.
    ASSERT_TRUE(h.click(kOptionsTitle, kDebugLogBox));
    const auto deadline = std::chrono::steady_clock::now() + kLong;
    while (h.window("#32770") && std::chrono::steady_clock::now() < deadline) {
        h.closeWindows("#32770");
        std::this_thread::sleep_for(300ms);
    }
    ASSERT_TRUE(WaitForAnswer(h, row.message)) << "the page never got its answer";
    EXPECT_FALSE(h.window("#32770")) << "the dialog stayed";
    EXPECT_EQ(OptionFlag(h.install / "kelra2.dat", "SOFTWARE_DEBUGLOG"), '1')
        << "the options were not saved";
    const auto again = h.waitForWindow("TGAMELAUNCHER", Enabled, kLong);
    EXPECT_TRUE(again && again->enabled) << "the launcher stayed disabled";
}

void OtherAddressOpensNothing(LauncherOnWine& h, const CommandRow& row)
{
    // Seen by the next row: its address is the only one that reached the shell (or the only
    // one refused for want of a desktop shell).
    EXPECT_TRUE(WaitForAnswer(h, row.message));
}

constexpr const char* kNotOpenedLine = "A web address of the page was not opened: the launcher "
                                      "runs as administrator";

std::size_t NotOpenedLines(const LauncherOnWine& h)
{
    std::error_code ec;
    const fs::path log = h.install / "kelra2launcher.err";
    if (!fs::exists(log, ec))
        return 0;
    const std::string text = ReadFile(log);
    std::size_t count = 0;
    for (auto at = text.find(kNotOpenedLine); at != std::string::npos;
         at = text.find(kNotOpenedLine, at + 1))
        ++count;
    return count;
}

// The launcher runs as administrator (wine's user is one), so it never starts the handler of
// the page's address itself: the desktop's shell starts it with its own rights (the handler's
// parent is then explorer.exe), or, where no desktop shell offers its object (wine 8 has none
// to offer), nothing is opened and the error log says so. That line is written once the
// attempt has ended, so no handler the launcher started could still come after it.
void WebAddressGoesOnlyToTheDesktopShell(LauncherOnWine& h, const CommandRow& row)
{
    EXPECT_TRUE(WaitForAnswer(h, row.message));
    const auto deadline = std::chrono::steady_clock::now() + kLong;
    while (h.webAddressesOpened().empty() && NotOpenedLines(h) == 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
    if (!h.webAddressesOpened().empty()) {
        EXPECT_EQ(h.webAddressesOpened(), std::vector<std::string>{kWebAddress});
        EXPECT_EQ(Lower(h.webHandlerStartedBy()), "explorer.exe");
        EXPECT_EQ(NotOpenedLines(h), 0u);
    } else {
        // One line: the file address of the row before never reached the shell at all.
        EXPECT_EQ(NotOpenedLines(h), 1u) << "the address was neither opened nor refused";
    }
}

void FollowsADragOfThePage(LauncherOnWine& h, const CommandRow&)
{
    ASSERT_TRUE(h.drag("TGAMELAUNCHER", kOnPageX, kOnPageY, kDragX, kDragY));
    const auto dragged = h.waitForWindow("TGAMELAUNCHER", Dragged, kLong);
    ASSERT_TRUE(dragged && Dragged(*dragged))
        << "the window did not follow the page's drag: " << (dragged ? dragged->x : 0) << ","
        << (dragged ? dragged->y : 0);
    h.shot("2-dragged");
}

void RecentresWithoutTheTerms(LauncherOnWine& h, const CommandRow&)
{
    // 3 s after the page's second announcement the dragged window is back at the centre; the
    // terms, accepted by now, are not asked for again.
    const auto main = h.waitForWindow("TGAMELAUNCHER", Centred, kLong);
    EXPECT_TRUE(main && Centred(*main)) << "not centred again";
    EXPECT_EQ(Count(h.evaluated(), "appShowTerms();"), 1u);
}

void MinimisesToTheTaskbar(LauncherOnWine& h, const CommandRow&)
{
    const auto main = h.waitForWindow("TGAMELAUNCHER", Minimised, kLong);
    EXPECT_TRUE(main && main->iconic) << "the launcher did not minimise";
}

void ClosesWithItsBrowser(LauncherOnWine& h, const CommandRow&)
{
    const auto status = h.launcher().wait(kLong);
    ASSERT_TRUE(status.exited) << "the launcher did not end";
    EXPECT_EQ(status.exitCode, 0);
    const auto deadline = std::chrono::steady_clock::now() + kLong;
    while (Running(h, "kelra_standin_browser.exe") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(Running(h, "kelra_standin_browser.exe")) << "the browser was left running";
}

TEST(LauncherOnWine, CarriesOutEveryPageCommand)
{
    const std::vector<CommandRow> rows{
        {"config", "app.Config", ConfigOpensModalSavesThenAnswers},
        {"file", "app.OpenBrowser|file:///C:/windows/win.ini", OtherAddressOpensNothing},
        {"web", std::string("app.OpenBrowser|") + kWebAddress,
         WebAddressGoesOnlyToTheDesktopShell},
        {"drag", "", FollowsADragOfThePage},
        {"again", "app.LauncherRead", RecentresWithoutTheTerms},
        {"minimise", "app.Minimize", MinimisesToTheTaskbar},
        {"close", "app.Close", ClosesWithItsBrowser},
    };
    std::string page = "when GATE(ready) | alert | app.LauncherRead\n"
                       "after appShowTerms(); | alert | app.AcceptTerms\n";
    for (const auto& row : rows)
        if (!row.message.empty())
            page += "when GATE(" + row.gate + ") | alert | " + row.message + "\n";
    LauncherOnWine h(page);
    h.recordWebAddresses();
    h.act("ready");
    h.start();

    // The first announcement: the window at its real size, centred, the terms asked for and
    // accepted by the page.
    const auto main = h.waitForWindow("TGAMELAUNCHER", Centred, kLong);
    ASSERT_TRUE(main && Centred(*main)) << "main window never shown; the windows:\n"
                                        << Listed(h.windows());
    ASSERT_TRUE(WaitForAnswer(h, "app.AcceptTerms"));
    const auto deadline = std::chrono::steady_clock::now() + kLong;
    while (!fs::exists(h.termsFlag) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(fs::exists(h.termsFlag)) << "the terms' acceptance was not kept";
    h.shot("1-shown");

    for (const auto& row : rows) {
        SCOPED_TRACE(row.gate);
        h.act(row.gate);
        row.check(h, row);
        if (::testing::Test::HasFatalFailure())
            return;
    }
}

} // namespace
} // namespace kelra::test
