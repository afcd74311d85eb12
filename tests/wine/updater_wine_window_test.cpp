// ZulLauncher.exe's window under wine on Xvfb, as the player sees it: shaped from its picture
// (the white root shows at its corners), the logo moving while the check runs, dragged with the
// mouse, the outcome text, the logo stopped, and the program ending by itself with status 0. The screenshots are
// kept in the test output folder.

#include "WineDesktop.h"

#include "../updater/UpdaterFixtures.h"

#include "kelra/test/HttpServer.h"
#include "kelra/updater/UpdaterSession.h"

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include <iostream>
#include <thread>

namespace {

using namespace kelra;
using namespace kelra::test;
using namespace kelra::updater_look;
namespace fs = std::filesystem;

// Where the centred window lies on the 1024 x 768 screen of the session, and how far the test
// drags it.
constexpr int kLeft = (1024 - kWindowWidth) / 2;
constexpr int kTop = (768 - kWindowHeight) / 2;
constexpr int kDragX = 100;
constexpr int kDragY = 50;
int g_left = kLeft;
int g_top = kTop;
// The Windows program's name (this suite is a Linux program: the updater library it links
// names it without ".exe").
constexpr const char* kWinUpdater = "ZulLauncher.exe";

QImage Shot(const WineDesktop& wine, const std::string& name)
{
    const fs::path path = fs::path(KELRA_TEST_OUTPUT_DIR) / name;
    wine.screenshot(path);
    std::cout << "screenshot: " << path.string() << std::endl;
    return QImage(QString::fromStdString(path.string()));
}

QColor At(const QImage& shot, int x, int y)
{
    return shot.pixelColor(g_left + x, g_top + y);
}

void Pointer(const WineDesktop& wine, const std::vector<std::string>& actions)
{
    std::vector<std::string> argv = {"/usr/bin/xdotool"};
    argv.insert(argv.end(), actions.begin(), actions.end());
    const ProcessResult done = RunProcess(argv, {"DISPLAY=" + wine.display()});
    ASSERT_TRUE(done.exited && done.exitCode == 0);
}

// Presses the left button on the window's middle and moves the pointer in small steps.
void Drag(const WineDesktop& wine, int dx, int dy)
{
    const int x = g_left + kWindowWidth / 2;
    const int y = g_top + kWindowHeight / 2;
    Pointer(wine, {"mousemove", std::to_string(x), std::to_string(y)});
    Pointer(wine, {"mousedown", "1"});
    for (int step = 1; step <= 10; ++step) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        Pointer(wine, {"mousemove", std::to_string(x + dx * step / 10),
                       std::to_string(y + dy * step / 10)});
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Pointer(wine, {"mouseup", "1"});
}

int PalePixels(const QImage& shot)
{
    int pale = 0;
    for (int y = kInfoBox.y; y < kInfoBox.y + kInfoBox.height; ++y)
        for (int x = kInfoBox.x; x < kInfoBox.x + kInfoBox.width; ++x) {
            const QColor c = At(shot, x, y);
            if (c.red() > 200 && c.green() > 200 && c.blue() > 120 && c.blue() < c.red())
                ++pale;
        }
    return pale;
}

int Differences(const QImage& a, const QImage& b, const Box& box)
{
    int differing = 0;
    for (int y = box.y; y < box.y + box.height; ++y)
        for (int x = box.x; x < box.x + box.width; ++x)
            if (At(a, x, y) != At(b, x, y))
                ++differing;
    return differing;
}

TEST(UpdaterWindowUnderWine, ShapedAnimatedThenShowsTheOutcomeAndEnds)
{
    WineDesktop wine;
    HttpServer server;
    // The server takes the request and never answers: the check waits for the stall limit
    // (15 s in the installation's settings), so the window stays in its checking state.
    server.route("/update/vardo_2.0.0.1/inc/zullauncher.ini", HttpResponse::text("").noResponse());
    TempDir dir;
    fs::copy_file(Win64BuildFile("updater/ZulLauncher.exe"), dir / kWinUpdater);
    WriteFile(dir / kTempFileName, "a download");
    WriteFile(dir / "kelra2.settings", "UpdateBaseUrl=" + server.baseUrl() +
                                           "\nConnectTimeoutSeconds=5\nStallTimeoutSeconds=15\n");

    const auto updater = wine.start(dir / kWinUpdater, {"--update"});
    // The window is up once its opaque middle covers the white root.
    QImage checking;
    for (int i = 0; i < 100 && (checking.isNull() || At(checking, 150, 142).lightness() > 128); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        checking = Shot(wine, "updater-wine-checking.png");
    }
    ASSERT_LT(At(checking, 150, 142).lightness(), 128) << "the window did not appear";
    EXPECT_EQ(At(checking, 1, 1), QColor(Qt::white)) << "the corners are see-through";
    EXPECT_EQ(At(checking, kWindowWidth - 2, kWindowHeight - 2), QColor(Qt::white));
    EXPECT_GT(PalePixels(checking), 40) << "the checking line is drawn";

    // The next frame of the logo, whenever the loaded machine gets to show it.
    QImage later;
    for (int i = 0; i < 300; ++i) {
        later = Shot(wine, "updater-wine-checking-later.png");
        if (Differences(checking, later, kLogoBox) > 50)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_GT(Differences(checking, later, kLogoBox), 50) << "the logo moves";
    EXPECT_EQ(Differences(checking, later, kCaptionBox), 0);
    EXPECT_EQ(Differences(checking, later, kInfoBox), 0);

    // Dragged with the left button, it follows the pointer; the white root shows where it was.
    Drag(wine, kDragX, kDragY);
    QImage moved;
    for (int i = 0; i < 50; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        moved = Shot(wine, "updater-wine-dragged.png");
        if (moved.pixelColor(kLeft + 20, kTop + 142) == QColor(Qt::white))
            break;
    }
    EXPECT_EQ(moved.pixelColor(kLeft + 20, kTop + 142), QColor(Qt::white)) << "not moved";
    g_left = kLeft + kDragX;
    g_top = kTop + kDragY;
    EXPECT_LT(At(moved, 150, 142).lightness(), 128) << "not where the pointer took it";
    EXPECT_EQ(At(moved, 1, 1), QColor(Qt::white));
    EXPECT_GT(PalePixels(moved), 40);

    // The outcome: another line of text, and the logo stands still.
    QImage outcome;
    for (int i = 0; i < 300; ++i) {
        outcome = Shot(wine, "updater-wine-outcome.png");
        if (Differences(moved, outcome, kInfoBox) > 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_GT(Differences(moved, outcome, kInfoBox), 0) << "no outcome shown";
    EXPECT_GT(PalePixels(outcome), 40);
    // The outcome stays up for seconds, many frames of a running logo, until the window
    // closes: every picture of it until then shows the logo as it was.
    int stillShots = 0;
    for (int i = 0; i < 600; ++i) {
        const QImage stillLater = Shot(wine, "updater-wine-outcome-later.png");
        if (At(stillLater, 150, 142).lightness() > 128)
            break; // closed: the white root shows where it was
        ++stillShots;
        const int logoChanged = Differences(outcome, stillLater, kLogoBox);
        EXPECT_EQ(logoChanged, 0) << "the logo stopped";
        if (logoChanged != 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_GE(stillShots, 1) << "the window closed before it was looked at again";

    const ProcessResult result = updater->wait(std::chrono::seconds(60));
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 0);
    const std::string log = ReadFile(dir / kUpdaterLogName);
    EXPECT_NE(log.find(AnsiText(kLogCheckFailed)), std::string::npos) << log;
    EXPECT_EQ(ReadFile(dir / kTempFileName), "a download");
}

} // namespace
