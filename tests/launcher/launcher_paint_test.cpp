// What the window shows without any input from the player: the end of an update, and the
// launcher's own traces of a page or browser that went wrong.

#include "LauncherHarness.h"

#include "kelra/common/Crc32.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>

namespace kelra::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kLong = 60s;
constexpr int kPageX = 13; // the page inside the main window
constexpr int kPageY = 16;

bool Viewable(const XWindowInfo& w)
{
    return w.viewable;
}

std::vector<int> Numbers(const std::string& text)
{
    std::vector<int> out;
    std::stringstream s(text);
    std::string item;
    while (std::getline(s, item, ','))
        out.push_back(std::stoi(item));
    return out;
}

// Where the status text ends, reported by the page after every status change:
// "sequence,left,top,right of the text,bottom".
constexpr const char* kStatusProbe = R"JS(
(function () {
  var seq = 0;
  var setInfo = window.appSetProgressInfo;
  window.appSetProgressInfo = function () {
    var result = setInfo.apply(window, arguments);
    var box = document.getElementById('status');
    var range = document.createRange();
    range.selectNodeContents(box);
    var text = range.getBoundingClientRect(), outer = box.getBoundingClientRect();
    var x = new XMLHttpRequest();
    x.open('GET', '/record?k=status-extent&v=' + [++seq, Math.round(outer.left),
      Math.round(outer.top), Math.round(text.right), Math.round(outer.bottom)].join(','), true);
    x.send();
    return result;
  };
})();
)JS";

// The news page with the observer and the status probe after its own script.
void ServeProbedNewsPage(LauncherHarness& h)
{
    const fs::path web(KELRA_WEB_NEWS_DIR);
    std::string html = ReadText(web / "index.html");
    const std::string own = "<script src=\"news.js\"></script>";
    const auto at = html.find(own);
    ASSERT_NE(at, std::string::npos);
    html.insert(at + own.size(),
                "<script src=\"observer.js\"></script><script src=\"probe.js\"></script>");
    h.server.route("/",
                   HttpResponse::text(html).header("Content-Type", "text/html; charset=utf-8"));
    h.server.route("/news.css",
                   HttpResponse::fromFile(web / "news.css").header("Content-Type", "text/css"));
    h.server.route("/news.js", HttpResponse::fromFile(web / "news.js")
                                   .header("Content-Type", "text/javascript"));
    h.server.route("/probe.js",
                   HttpResponse::text(kStatusProbe).header("Content-Type", "text/javascript"));
}

// Lists naming `count` small files under data/, none of them installed yet.
void ServeManyFiles(LauncherHarness& h, int count)
{
    const std::string inc = "/update/vardo_2.0.0.1/inc/";
    h.server.route(inc + "active.ini", HttpResponse::text("1"));
    h.server.route(inc + "zullauncher.ini",
                   HttpResponse::text(h.server.url("/files/kelra2launcher") + "|" +
                                      CrcText(FileCRC32(h.installDir / "kelra2launcher"))));
    h.server.route(inc + "folders.ini", HttpResponse::text("data\r\n"));
    std::string files;
    for (int i = 0; i < count; ++i) {
        const std::string name = "item" + std::to_string(i);
        const std::string body = "Conteúdo do arquivo " + std::to_string(i) + "\n";
        const auto crc = CrcText(CRC32Update(0xFFFFFFFFu, body.data(), body.size()) ^ 0xFFFFFFFFu);
        h.server.route("/files/" + name, HttpResponse::text(body));
        files += h.server.url("/files/" + name) + "|data/" + name + ".txt|" + name + "=" + crc +
                 "\r\n";
    }
    h.server.route(inc + "files.ini", HttpResponse::text(files));
    h.server.route(inc + "current_version.ini", HttpResponse::text("Version=2.0.0.1"));
    h.server.route(inc + "last_version.ini", HttpResponse::text("Version=1"));
}

// The status text's colours (ce5815 and red) on the page's dark footer.
bool TextPixel(unsigned p)
{
    const int r = static_cast<int>((p >> 16) & 0xFF);
    const int g = static_cast<int>((p >> 8) & 0xFF);
    const int b = static_cast<int>(p & 0xFF);
    return r >= 90 && r > g + 40 && r > b + 60;
}

// The enabled play button's orange (its disabled face is dark brown).
bool Orange(unsigned p)
{
    const unsigned r = (p >> 16) & 0xFF;
    const unsigned g = (p >> 8) & 0xFF;
    const unsigned b = p & 0xFF;
    return r >= 170 && g <= 150 && b <= 90;
}

TEST(LauncherPaint, AnUpdateOfSomeHundredFilesEndsOnTheWindowWithoutInput)
{
    LauncherHarness h;
    ServeProbedNewsPage(h);
    ServeManyFiles(h, 300);
    WriteFile(h.configHome / "vardo2_validated.ini", ""); // nothing covers the page
    // The pointer stays away from the window for the whole run.
    ASSERT_TRUE(h.desktop->xdotool({"mousemove", "--sync", "0", "0"}));

    auto launcher = h.startLauncher("launcher.log");
    const auto main = h.desktop->waitForWindow(kLauncherTitle, 1202, 703, Viewable, kLong);
    ASSERT_TRUE(main) << "main window never shown";
    const auto enabled = h.waitForRecord("appPlayGameStatus", "enable", 240s);
    ASSERT_TRUE(enabled) << "the update never ended";
    EXPECT_TRUE(fs::exists(h.installDir / "data" / "item299.txt"));

    // The last status text (S6) as the page laid it out.
    std::vector<int> last;
    for (const auto& r : h.records()) {
        if (r.kind != "status-extent")
            continue;
        auto v = Numbers(r.value);
        if (v.size() == 5 && (last.empty() || v[0] > last[0]))
            last = v;
    }
    ASSERT_EQ(last.size(), 5u) << "the page never reported its status text";
    const int textLeft = main->x + kPageX + last[1];
    const int textTop = main->y + kPageY + last[2];
    const int textRight = main->x + kPageX + last[3];
    const int rowHeight = std::max(1, last[4] - last[2]);
    const int width = 700;

    int shownRight = -1;
    bool playOrange = false;
    // The final state is owed without input however long the frames take (seconds each in a
    // sanitizer build on a loaded machine); a lost frame never comes.
    const auto deadline = enabled->at + kLong;
    do {
        const auto row = h.desktop->grab(textLeft, textTop, width, rowHeight);
        shownRight = -1;
        for (int y = 0; y < rowHeight; ++y)
            for (int x = 0; x < width; ++x)
                if (TextPixel(row[static_cast<std::size_t>(y) * width + x]))
                    shownRight = std::max(shownRight, textLeft + x);
        playOrange = Orange(h.desktop->grab(main->x + kPageX + 917, main->y + kPageY + 611, 1, 1)[0]);
        if (playOrange && shownRight >= textRight - 6 && shownRight <= textRight + 1)
            break;
        std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < deadline);
    h.shot("1-up-to-date");
    EXPECT_TRUE(playOrange) << "JOGAR is still grey on the window";
    EXPECT_GE(shownRight, textRight - 6) << "the window still shows an earlier, shorter status";
    EXPECT_LE(shownRight, textRight + 1) << "the window still shows an earlier, longer status";
    EXPECT_FALSE(launcher->poll());
}

TEST(LauncherPaint, ARepeatedAnnouncementLeavesAMinimisedLauncherMinimised)
{
    LauncherHarness h;
    h.servePage("reread.html");
    h.serveUpdateLists();
    h.server.route("/go", HttpResponse::text("wait"));

    auto launcher = h.startLauncher("launcher.log");
    ASSERT_TRUE(h.desktop->waitForWindow(kLauncherTitle, 1202, 703, Viewable, kLong));
    h.server.route("/go", HttpResponse::text("go"));
    ASSERT_TRUE(h.waitForRecord("reread", "sent", kLong)) << "the page never minimised";
    const auto minimised = h.desktop->waitForWindow(
        kLauncherTitle, 1202, 703, [](const XWindowInfo& w) { return w.iconic; }, kLong);
    ASSERT_TRUE(minimised) << "app.Minimize did not minimise the launcher";

    // The second hand-over ran: it asked for the terms again (after re-centring).
    ASSERT_TRUE(h.waitForRecord("terms", "2", kLong)) << "no second hand-over";
    // A restore the launcher asked for then has reached the window manager before a window the
    // test maps now.
    ASSERT_TRUE(h.desktop->managerCaughtUp(kLong));
    h.shot("1-still-minimised");
    const auto after = h.desktop->windows(kLauncherTitle);
    const auto main = std::find_if(after.begin(), after.end(), [](const XWindowInfo& w) {
        return w.width == 1202 && w.height == 703;
    });
    ASSERT_NE(main, after.end());
    EXPECT_TRUE(main->iconic) << "the launcher came back over the game";
    EXPECT_FALSE(launcher->poll());
}

TEST(LauncherPaint, ABrowserThatCannotStartLeavesItsLineInTheLog)
{
    LauncherHarness h;
    h.servePage("silent.html");
    // The log of an earlier run, which the new run clears, and a browser that is not there.
    WriteFile(h.installDir / "kelra2launcher.err", "an earlier run's line\n");
    std::string settings = ReadText(h.installDir / "kelra2.settings");
    const std::string was = "BrowserPath=/usr/bin/chromium";
    const auto at = settings.find(was);
    ASSERT_NE(at, std::string::npos);
    settings.replace(at, was.size(), "BrowserPath=" + (h.temp / "no-browser").string());
    WriteFile(h.installDir / "kelra2.settings", settings);

    auto launcher = h.startLauncher("launcher.log");
    ASSERT_TRUE(h.desktop->waitForWindow(kLauncherTitle, 300, 284, Viewable, kLong));
    const auto log = h.installDir / "kelra2launcher.err";
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + kLong;
    // The whole line: the log may be read while it is being written.
    const auto wholeLine = [&] {
        const auto line = text.find("no-browser");
        return line != std::string::npos && text.find('\n', line) != std::string::npos;
    };
    while (!wholeLine() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(100ms);
        text = ReadText(log);
    }
    EXPECT_NE(text.find("Browser: "), std::string::npos) << text;
    EXPECT_NE(text.find("no-browser"), std::string::npos) << text;
    EXPECT_EQ(text.find("an earlier run's line"), std::string::npos) << text;
    EXPECT_FALSE(launcher->poll());
}

TEST(LauncherPaint, ANewsPageRedirectedToAnotherOriginIsLoggedOnce)
{
    LauncherHarness h;
    HttpServer elsewhere;
    elsewhere.route("/news.html",
                    HttpResponse::text("<!DOCTYPE html><p>moved</p><script>"
                                       "alert('app.LauncherRead'); alert('app.Minimize');"
                                       "alert('app.LauncherRead'); alert('app.AcceptTerms');"
                                       "fetch('/done');</script>")
                        .header("Content-Type", "text/html"));
    elsewhere.route("/done", HttpResponse::text("ok"));
    h.server.route("/", HttpResponse::redirect(elsewhere.url("/news.html")));

    auto launcher = h.startLauncher("launcher.log");
    ASSERT_TRUE(elsewhere.waitForRequests(2, kLong));
    const auto deadline = std::chrono::steady_clock::now() + kLong;
    while (elsewhere.requestsFor("/done").empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    ASSERT_FALSE(elsewhere.requestsFor("/done").empty()) << "the moved page never ran";

    const std::string text = ReadText(h.installDir / "kelra2launcher.err");
    std::vector<std::string> pageLines;
    std::stringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.find("Page: ") != std::string::npos)
            pageLines.push_back(line);
    ASSERT_EQ(pageLines.size(), 1u) << text;
    const auto origin = [](const std::string& url) {
        return url.substr(0, url.find('/', url.find("//") + 2));
    };
    EXPECT_NE(pageLines[0].find(origin(elsewhere.url("/"))), std::string::npos) << pageLines[0];
    EXPECT_NE(pageLines[0].find(origin(h.server.url("/"))), std::string::npos) << pageLines[0];
    // The terms' acceptance is written before the page's call returns: a command that ran
    // left it before the page's last request.
    EXPECT_FALSE(fs::exists(h.configHome / "vardo2_validated.ini"))
        << "a command of the moved page ran";
    EXPECT_FALSE(launcher->poll());
}

} // namespace
} // namespace kelra::test
