// Placement on a desktop of two screens whose primary one lies to the right of the other, on
// Qt's off-screen platform configured with those screens.

#include "kelra/launcher/InputMapping.h"
#include "kelra/test/QtApp.h"
#include "kelra/test/TempDir.h"

#include <QGuiApplication>
#include <QScreen>
#include <gtest/gtest.h>

namespace {

using kelra::test::TempDir;

TEST(PrimaryScreen, WindowsAreCentredOnThePrimaryScreenWhereverItLies)
{
    // A 1920 x 1080 primary screen to the right of a 1280 x 1024 one, and lower. (The
    // platform takes its screens by name: the first name is the primary.)
    static TempDir dir; // the application reads it once, at its start
    const auto config = dir.write(
        "screens.json",
        R"({"screens": [)"
        R"({"name": "b-left", "x": 0, "y": 0, "width": 1280, "height": 1024},)"
        R"({"name": "a-right", "x": 1280, "y": 200, "width": 1920, "height": 1080}]})");
    qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config.string()).c_str());
    kelra::test::QtApp();
    ASSERT_EQ(QGuiApplication::screens().size(), 2);
    ASSERT_EQ(QGuiApplication::primaryScreen()->geometry(), QRect(1280, 200, 1920, 1080));

    struct Case
    {
        QSize window;
        QPoint origin;
    };
    const Case cases[] = {
        {{1202, 703}, {1280 + 359, 200 + 188}}, // the main window
        {{300, 284}, {1280 + 810, 200 + 398}},  // the splash
        {{2000, 1100}, {1280 - 40, 200 - 10}},  // larger than the screen
    };
    for (const auto& c : cases)
        EXPECT_EQ(kelra::launcher::CentredOnPrimaryScreen(c.window), c.origin) << c.window.width();
}

} // namespace
