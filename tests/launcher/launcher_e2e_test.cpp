// The launcher as a player meets it: real processes on a private X display, the real
// browser, the news page and update lists served on loopback.

#include "LauncherHarness.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace kelra::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kLong = 60s;

bool Viewable(const XWindowInfo& w)
{
    return w.viewable;
}

std::optional<XWindowInfo> Find(const DesktopSession& desktop, int width, int height)
{
    for (const auto& w : desktop.windows(kLauncherTitle)) {
        if (w.width == width && w.height == height)
            return w;
    }
    return std::nullopt;
}

// Polls until the condition holds; false if it still did not at the deadline.
bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = kLong)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(25ms);
    }
    return true;
}

// At least count records of that kind have arrived.
bool WaitForRecords(const LauncherHarness& h, const std::string& kind, std::size_t count)
{
    return Eventually([&] {
        const auto all = h.records();
        return static_cast<std::size_t>(std::count_if(
                   all.begin(), all.end(), [&](const auto& r) { return r.kind == kind; })) >= count;
    });
}

// Pixels that are clearly red (the failure text), whatever the font smoothing did.
int CountRed(const std::vector<unsigned>& pixels)
{
    return static_cast<int>(std::count_if(pixels.begin(), pixels.end(), [](unsigned p) {
        const unsigned r = (p >> 16) & 0xFF;
        const unsigned g = (p >> 8) & 0xFF;
        const unsigned b = p & 0xFF;
        return r > 180 && g < 80 && b < 80;
    }));
}

TEST(LauncherRun, FromSplashToPlay)
{
    LauncherHarness h;
    h.serveNewsPage();
    h.serveUpdateLists();
    h.installClientRecorder();

    auto launcher = h.startLauncher("launcher.log");

    // The splash comes first, alone.
    const auto splash = h.desktop->waitForWindow(kLauncherTitle, 300, 284, Viewable, kLong);
    ASSERT_TRUE(splash) << "no splash window";
    h.shot("1-splash");
    const auto mainEarly = Find(*h.desktop, 1202, 703);
    EXPECT_FALSE(mainEarly && mainEarly->viewable) << "main window shown before the page was ready";
    EXPECT_EQ(splash->x, (1920 - 300) / 2);
    EXPECT_EQ(splash->y, (1080 - 284) / 2);

    // The page announces itself; the main window follows three seconds later.
    const auto ready = h.waitForRecord("alert", "app.LauncherRead", kLong);
    ASSERT_TRUE(ready) << "the page never sent app.LauncherRead";
    const auto main = h.desktop->waitForWindow(kLauncherTitle, 1202, 703, Viewable, kLong);
    ASSERT_TRUE(main) << "main window never shown";
    const auto shownAfter = std::chrono::steady_clock::now() - ready->at;
    EXPECT_GE(shownAfter, 2500ms) << "main window shown too early after app.LauncherRead";
    EXPECT_EQ(main->x, (1920 - 1202) / 2);
    EXPECT_EQ(main->y, (1080 - 703) / 2);
    const auto splashLater = Find(*h.desktop, 300, 284);
    EXPECT_FALSE(splashLater && splashLater->viewable) << "splash still shown";

    // No terms accepted on this machine yet: the page is asked to show them.
    EXPECT_TRUE(h.waitForRecord("appShowTerms", "", kLong));

    // The update runs and the page follows it; play ends up enabled.
    ASSERT_TRUE(h.waitForRecord("appPlayGameStatus", "enable", kLong)) << "play never enabled";
    EXPECT_EQ(ReadText(h.installDir / "data" / "readme.txt"), "Bem-vindo a Quintor.\n");
    int infoCalls = 0;
    bool bar1Full = false;
    bool bar2Full = false;
    for (const auto& r : h.records()) {
        infoCalls += r.kind == "appSetProgressInfo";
        bar1Full |= r.kind == "appSetProgressSize" && r.value == "1,682";
        bar2Full |= r.kind == "appSetProgressSize" && r.value == "2,682";
    }
    EXPECT_GE(infoCalls, 1);
    EXPECT_TRUE(bar1Full);
    EXPECT_TRUE(bar2Full);
    std::this_thread::sleep_for(500ms); // let the last paint reach the window
    h.shot("2-up-to-date");

    // Accept the terms, then play.
    const auto accept = h.waitForRecord("rect-accept", "", kLong);
    const auto play = h.waitForRecord("rect-play", "", kLong);
    ASSERT_TRUE(accept && play);
    Click(*h.desktop, OnScreen(*main, accept->value));
    ASSERT_TRUE(WaitForFile(h.configHome / "vardo2_validated.ini", kLong));
    EXPECT_EQ(fs::file_size(h.configHome / "vardo2_validated.ini"), 0u);
    ASSERT_TRUE(h.waitForRecord("terms", "hidden", kLong)) << "the terms stayed up";
    std::this_thread::sleep_for(500ms); // let the page's repaint reach the window
    h.shot("3-terms-accepted");

    // A link of the page opens in the desktop's browser: one argument, the address. A launcher
    // that runs as root with no one who asked for the elevation has no one to open it as (the
    // polkit suite opens one as the person who asked): it says so in its log instead.
    const auto mainNow = Find(*h.desktop, 1202, 703);
    ASSERT_TRUE(mainNow);
    const auto forum = h.waitForRecord("rect-link-forum", "", kLong);
    ASSERT_TRUE(forum);
    Click(*h.desktop, OnScreen(*mainNow, forum->value));
    if (::geteuid() == 0) {
        const auto log = h.installDir / "kelra2launcher.err";
        const auto deadline = std::chrono::steady_clock::now() + kLong;
        while (ReadText(log).find("web address of the page was not opened") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(50ms);
        EXPECT_NE(ReadText(log).find("web address of the page was not opened"), std::string::npos);
        EXPECT_FALSE(fs::exists(h.temp / "opened.txt")) << "opened as root";
    } else {
        ASSERT_TRUE(WaitForFile(h.temp / "opened.txt", kLong)) << "the link was not opened";
        EXPECT_EQ(ReadText(h.temp / "opened.txt"), "1\nhttps://vardo2.example/forum\n");
    }

    Click(*h.desktop, OnScreen(*mainNow, play->value));
    ASSERT_TRUE(WaitForFile(h.installDir / "client-args.txt", kLong)) << "the client never started";
    EXPECT_EQ(ReadText(h.installDir / "client-args.txt"), std::string("1\n") + kToken + "\n");

    // The launcher minimises itself and keeps running.
    const auto minimised = h.desktop->waitForWindow(
        kLauncherTitle, 1202, 703, [](const XWindowInfo& w) { return w.iconic || !w.viewable; },
        kLong);
    EXPECT_TRUE(minimised) << "the launcher did not minimise";
    h.shot("4-after-play");
    EXPECT_FALSE(launcher->poll());
}

TEST(LauncherRun, SilentPageFailsTheSplashAndItsCloseButtonEndsTheLauncher)
{
    LauncherHarness h;
    h.servePage("silent.html");
    h.serveUpdateLists();

    const auto started = std::chrono::steady_clock::now();
    auto launcher = h.startLauncher("launcher.log");
    const auto splash = h.desktop->waitForWindow(kLauncherTitle, 300, 284, Viewable, kLong);
    ASSERT_TRUE(splash);
    ASSERT_TRUE(h.server.waitForRequests(1, kLong)); // the page is being loaded

    // The window manager's close is refused: the splash stays, so its failure is seen below.
    ASSERT_TRUE(h.desktop->xdotool({"windowactivate", "--sync", std::to_string(splash->id)}));
    ASSERT_TRUE(h.desktop->xdotool({"key", "alt+F4"}));

    // Red text appears on the splash once the watchdog ran out.
    const int infoY = splash->y + 208;
    bool red = false;
    const auto deadline = std::chrono::steady_clock::now() + kLong;
    while (!red && std::chrono::steady_clock::now() < deadline) {
        red = CountRed(h.desktop->grab(splash->x + 8, infoY, 284, 13)) > 20;
        if (!red)
            std::this_thread::sleep_for(100ms);
    }
    h.shot("1-splash-failed");
    ASSERT_TRUE(red) << "the splash never showed its failure";
    EXPECT_GE(std::chrono::steady_clock::now() - started, 5s);
    const auto main = Find(*h.desktop, 1202, 703);
    EXPECT_FALSE(main && main->viewable);
    EXPECT_TRUE(h.server.requestsFor("/update/vardo_2.0.0.1/inc/active.ini").empty())
        << "the update started without a ready page";

    // The close button (240,24, 18 x 15) ends the launcher.
    Click(*h.desktop, {splash->x + 249, splash->y + 31});
    const auto status = launcher->waitFor(kLong);
    ASSERT_TRUE(status) << "the launcher did not end";
    EXPECT_EQ(*status, 0);
}

TEST(LauncherRun, SecondLauncherEndsAtOnceWithoutAWindow)
{
    LauncherHarness h;
    h.servePage("silent.html");

    auto first = h.startLauncher("first.log");
    ASSERT_TRUE(h.desktop->waitForWindow(kLauncherTitle, 300, 284, Viewable, kLong));

    auto second = h.startLauncher("second.log");
    const auto status = second->waitFor(kLong);
    ASSERT_TRUE(status) << "the second launcher kept running";
    EXPECT_EQ(*status, 255);
    for (const auto& w : h.desktop->windows(kLauncherTitle))
        EXPECT_NE(w.pid, second->pid()) << "the second launcher made a window";
    h.shot("1-one-launcher");
    EXPECT_FALSE(first->poll()) << "the first launcher ended";
}

TEST(LauncherRun, StartUpFailureShowsTheErrorBoxAndEndsWithOne)
{
    LauncherHarness h;
    h.servePage("silent.html");
    // A file where the runtime folder belongs: the runtime files cannot be written.
    WriteFile(h.installDir / "launcher", "in the way");

    auto launcher = h.startLauncher("launcher.log");
    std::optional<XWindowInfo> shown;
    const auto deadline = std::chrono::steady_clock::now() + kLong;
    while (!shown && std::chrono::steady_clock::now() < deadline) {
        for (const auto& w : h.desktop->windows("Application Error")) {
            if (w.viewable)
                shown = w;
        }
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(shown) << "no error box";
    h.shot("1-application-error");
    EXPECT_TRUE(h.desktop->windows(kLauncherTitle).empty()) << "a launcher window was made";
    EXPECT_FALSE(launcher->poll()) << "the launcher ended before the box was closed";

    // The key goes to the box once it has the focus.
    ASSERT_TRUE(h.desktop->xdotool({"windowactivate", "--sync", std::to_string(shown->id)}));
    ASSERT_TRUE(h.desktop->xdotool({"key", "Return"}));
    const auto status = launcher->waitFor(kLong);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 1);
}

TEST(LauncherRun, InputReachesThePageAsTheWindowPromises)
{
    LauncherHarness h;
    // The recorder page carries a frame of another origin that sends commands: they must
    // be ignored (the launcher stays open and starts no client).
    // Its last request is sent once the launcher has answered both commands.
    HttpServer otherSite;
    otherSite.route("/frame.html",
                    HttpResponse::text("<!DOCTYPE html><p>ad</p><script>alert('app.Close');"
                                       "alert('app.PlayGame'); fetch('/done');</script>")
                        .header("Content-Type", "text/html"));
    otherSite.route("/done", HttpResponse::text("ok"));
    std::string page = ReadText(fs::path(KELRA_TEST_PAGES_DIR) / "input.html");
    page.insert(page.rfind("</body>"),
                "<iframe src=\"" + otherSite.url("/frame.html") +
                    "\" style=\"position:absolute;left:900px;top:20px;width:200px;height:60px\">"
                    "</iframe>");
    h.server.route("/", HttpResponse::text(page).header("Content-Type", "text/html"));
    // Terms accepted before, so nothing covers the page.
    WriteFile(h.configHome / "vardo2_validated.ini", "");

    auto launcher = h.startLauncher("launcher.log");
    const auto main = h.desktop->waitForWindow(kLauncherTitle, 1202, 703, Viewable, kLong);
    ASSERT_TRUE(main);
    ASSERT_TRUE(h.waitForRecord("loaded", "1", kLong)) << "the page never loaded";
    // Keys go to the window that has the focus: the launcher's, before any is typed.
    ASSERT_TRUE(h.desktop->xdotool({"windowactivate", "--sync", std::to_string(main->id)}));
    const auto pageX = [&](int x) { return std::to_string(main->x + 13 + x); };
    const auto pageY = [&](int y) { return std::to_string(main->y + 16 + y); };

    // Characters: "Ab1" typed, then arrows and Delete, which type nothing.
    ASSERT_TRUE(h.desktop->xdotool({"mousemove", "--sync", pageX(200), pageY(115)}));
    ASSERT_TRUE(h.desktop->xdotool({"click", "1"}));
    ASSERT_TRUE(h.desktop->xdotool({"type", "--delay", "60", "Ab1"}));
    ASSERT_TRUE(h.desktop->xdotool({"key", "--delay", "60", "Left", "Left", "Delete", "Home"}));
    ASSERT_TRUE(h.desktop->xdotool({"type", "--delay", "60", "z"}));
    ASSERT_TRUE(h.waitForRecord("keypress", "122", kLong)) << "no character reached the page";

    // A double click on the target: two clicks, each counted as one.
    ASSERT_TRUE(h.desktop->xdotool({"mousemove", "--sync", pageX(700), pageY(360)}));
    ASSERT_TRUE(h.desktop->xdotool({"click", "--repeat", "2", "--delay", "80", "1"}));
    ASSERT_TRUE(WaitForRecords(h, "click", 2)) << "the two clicks did not reach the page";
    // The back and forward buttons on the same target press nothing on the page.
    ASSERT_TRUE(h.desktop->xdotool({"click", "8"}));
    ASSERT_TRUE(h.desktop->xdotool({"click", "9"}));

    // One notch down, then one up, over the page.
    // Each notch is sent once the one before has arrived: the browser may merge wheel events
    // still queued together, and a notch down and one up merged are no scroll at all.
    ASSERT_TRUE(h.desktop->xdotool({"click", "5"}));
    ASSERT_TRUE(h.waitForRecord("wheel", "0,120,700,360", kLong)) << "no wheel-down event";
    ASSERT_TRUE(h.desktop->xdotool({"click", "4"}));
    // The page reports its events one at a time in the order they happened: with the last
    // one in, whatever the keys and buttons before it caused has been reported too.
    ASSERT_TRUE(h.waitForRecord("wheel", "0,-120,700,360", kLong)) << "no wheel-up event";
    ASSERT_TRUE(Eventually([&] { return !otherSite.requestsFor("/done").empty(); }))
        << "the foreign frame's commands were never answered";
    h.shot("1-input");

    std::vector<std::string> keypresses;
    std::vector<std::string> keydowns;
    std::vector<std::string> clicks;
    std::vector<std::string> mousedowns;
    std::vector<std::string> wheels;
    std::string value;
    int dblclicks = 0;
    for (const auto& r : h.records()) {
        if (r.kind == "keypress")
            keypresses.push_back(r.value);
        else if (r.kind == "keydown")
            keydowns.push_back(r.value);
        else if (r.kind == "click")
            clicks.push_back(r.value);
        else if (r.kind == "mousedown")
            mousedowns.push_back(r.value);
        else if (r.kind == "wheel")
            wheels.push_back(r.value);
        else if (r.kind == "dblclick")
            ++dblclicks;
        else if (r.kind == "value")
            value = r.value;
    }
    EXPECT_EQ(keypresses, (std::vector<std::string>{"65", "98", "49", "122"}));
    EXPECT_TRUE(keydowns.empty()) << "a key-down reached the page: " << keydowns.front();
    EXPECT_EQ(value, "Ab1z") << "arrows, Delete or Home moved the caret or deleted";
    std::string all;
    for (const auto& r : h.records())
        all += r.kind + "=" + r.value + " ";
    EXPECT_EQ(clicks, (std::vector<std::string>{"1", "1"})) << all;
    EXPECT_EQ(mousedowns, (std::vector<std::string>{"1,0", "1,0"})) << all;
    EXPECT_EQ(dblclicks, 0);
    EXPECT_EQ(wheels, (std::vector<std::string>{"0,120,700,360", "0,-120,700,360"}));

    EXPECT_FALSE(otherSite.requestsFor("/frame.html").empty()) << "the foreign frame never loaded";
    EXPECT_FALSE(launcher->poll()) << "a foreign frame closed the launcher";
    EXPECT_FALSE(fs::exists(h.installDir / "kelra2launcher.err"))
        << "a foreign frame's play command ran: " << ReadText(h.installDir / "kelra2launcher.err");
}

// A Brazilian keyboard's dead keys: the accent key, then the letter. The toolkit composes them
// (its compose support, the fallback where no input method runs), and the page's field gets
// the accented letters; Alt with a letter types nothing.
TEST(LauncherRun, DeadKeysOfABrazilianKeyboardTypeAccentedLettersIntoThePage)
{
    LauncherHarness h;
    h.servePage("input.html");
    WriteFile(h.configHome / "vardo2_validated.ini", "");
    ASSERT_TRUE(h.desktop->setxkbmap({"-layout", "br"}));
    // The compose table is the locale's; the player's session has a UTF-8 one.
    auto launcher = h.startLauncher("launcher.log", {}, {"LC_ALL=pt_BR.UTF-8"});
    const auto main = h.desktop->waitForWindow(kLauncherTitle, 1202, 703, Viewable, kLong);
    ASSERT_TRUE(main);
    ASSERT_TRUE(h.waitForRecord("loaded", "1", kLong)) << "the page never loaded";
    Click(*h.desktop, {main->x + 13 + 200, main->y + 16 + 115});

    // A plain letter first, once it is in the field the keyboard reaches the page.
    ASSERT_TRUE(h.desktop->xdotool({"key", "x"}));
    ASSERT_TRUE(h.waitForRecord("value", "x", kLong)) << "typing never reached the page";
    ASSERT_TRUE(h.desktop->xdotool({"key", "--delay", "60", "dead_acute", "e", "space",
                                    "dead_tilde", "a", "space", "ccedilla", "alt+b", "period"}));
    const auto typed = h.waitForRecord("value", "x\xC3\xA9 \xC3\xA3 \xC3\xA7.", kLong);
    h.shot("1-accents");
    std::string values;
    for (const auto& r : h.records())
        if (r.kind == "value")
            values += "[" + r.value + "] ";
    EXPECT_TRUE(typed) << "the field went through " << values;
}

} // namespace
} // namespace kelra::test
