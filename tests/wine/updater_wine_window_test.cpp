// ZulLauncher.exe's window under wine on Xvfb, as the player sees it: shaped from its picture
// (the white root shows at its corners), the logo moving while the check runs, the outcome
// text, the logo stopped, and the program ending by itself with status 0. The screenshots are
// kept in the test output folder.

#include "Wine.h"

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

// Where the centred window lies on the 1024 x 768 screen of the session.
constexpr int kLeft = (1024 - kWindowWidth) / 2;
constexpr int kTop = (768 - kWindowHeight) / 2;

QImage Shot(const WineSession& wine, const std::string& name)
{
    const fs::path path = fs::path(KELRA_TEST_OUTPUT_DIR) / name;
    wine.screenshot(path);
    std::cout << "screenshot: " << path.string() << std::endl;
    return QImage(QString::fromStdString(path.string()));
}

QColor At(const QImage& shot, int x, int y)
{
    return shot.pixelColor(kLeft + x, kTop + y);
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
    WineSession wine;
    HttpServer server;
    // The server takes the request and never answers: the check waits for the stall limit
    // (10 s in the installation's settings), so the window stays in its checking state.
    server.route("/update/vardo_2.0.0.1/inc/zullauncher.ini", HttpResponse::text("").noResponse());
    TempDir dir;
    fs::copy_file(Win64Program("updater/ZulLauncher.exe"), dir / kUpdaterFileName);
    WriteFile(dir / kTempFileName, "a download");
    WriteFile(dir / "kelra2.settings", "UpdateBaseUrl=" + server.baseUrl() +
                                           "\nConnectTimeoutSeconds=5\nStallTimeoutSeconds=10\n");

    const auto updater = wine.start({(dir / kUpdaterFileName).string(), "--update"});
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

    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const QImage later = Shot(wine, "updater-wine-checking-later.png");
    EXPECT_GT(Differences(checking, later, kLogoBox), 50) << "the logo moves";
    EXPECT_EQ(Differences(checking, later, kCaptionBox), 0);
    EXPECT_EQ(Differences(checking, later, kInfoBox), 0);

    // The outcome: another line of text, and the logo stands still.
    QImage outcome;
    for (int i = 0; i < 300; ++i) {
        outcome = Shot(wine, "updater-wine-outcome.png");
        if (Differences(checking, outcome, kInfoBox) > 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_GT(Differences(checking, outcome, kInfoBox), 0) << "no outcome shown";
    EXPECT_GT(PalePixels(outcome), 40);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const QImage stillLater = Shot(wine, "updater-wine-outcome-later.png");
    EXPECT_EQ(Differences(outcome, stillLater, kLogoBox), 0) << "the logo stopped";

    const ProcessResult result = updater->wait(std::chrono::seconds(60));
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 0);
    const std::string log = ReadFile(dir / kUpdaterLogName);
    EXPECT_NE(log.find(AnsiText(kLogCheckFailed)), std::string::npos) << log;
    EXPECT_EQ(ReadFile(dir / kTempFileName), "a download");
}

} // namespace
