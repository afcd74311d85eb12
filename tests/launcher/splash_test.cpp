// The splash's first frame comes from pictures decoded at build time and its animation starts
// after the first paint: the pictures must be the ones the art folder holds, and the switch
// from the still first frame to the animation must not be seen.

#include "kelra/launcher/Splash.h"
#include "kelra/test/QtApp.h"

#include <QImageReader>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <SplashArt.h>
#include <chrono>
#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

namespace {

using kelra::launcher::Splash;

QImage Decoded(const QString& path)
{
    QImageReader reader(path); // a GIF gives its first frame
    return reader.read().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QImage Premultiplied(const QPixmap& pixmap)
{
    return pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Runs the event loop until the condition holds; false if it never did within the bound.
bool EventuallyTrue(const std::function<bool()>& condition)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QTest::qWait(10);
    }
    return true;
}

TEST(SplashArt, BakedPicturesAreTheArtFoldersPicturesPixelForPixel)
{
    kelra::test::QtApp();
    const struct
    {
        const kelra::art::BakedPicture& baked;
        const char* source;
    } cases[] = {
        {kelra::art::kSplashBackground, ":/splash/background.png"},
        {kelra::art::kSplashCaption, ":/splash/caption.png"},
        {kelra::art::kSplashLogoFirstFrame, ":/splash/logo.gif"},
    };
    for (const auto& c : cases) {
        const QImage source = Decoded(c.source);
        ASSERT_FALSE(source.isNull()) << c.source;
        EXPECT_EQ(kelra::art::ToImage(c.baked), source) << c.source;
    }
}

TEST(SplashFirstFrame, StillLogoUntilPaintedThenTheAnimationRunsFromTheSameFrame)
{
    kelra::test::QtApp();
    Splash splash;
    // Nothing of the animation before the first paint: its first frame as a still picture.
    EXPECT_EQ(splash.logoMovie(), nullptr);
    EXPECT_EQ(Premultiplied(splash.logo()->pixmap()), Decoded(":/splash/logo.gif"));
    const QImage still = splash.logo()->grab().toImage();

    QSignalSpy painted(&splash, &Splash::firstPainted);
    splash.showNow();
    EXPECT_EQ(splash.info()->text(), kelra::launcher::kConnectingText)
        << "the text is in place for the first paint";
    ASSERT_TRUE(EventuallyTrue([&] { return painted.count() == 1; }));
    ASSERT_TRUE(EventuallyTrue([&] { return splash.logoMovie() != nullptr; }));
    QMovie* movie = splash.logoMovie();
    EXPECT_EQ(splash.logo()->movie(), movie);
    EXPECT_EQ(movie->state(), QMovie::Running);
    EXPECT_TRUE(EventuallyTrue([&] { return movie->currentFrameNumber() > 0; }))
        << "the logo does not animate";

    // Back on its first frame the logo looks as it did as a still picture.
    movie->setPaused(true);
    ASSERT_TRUE(movie->jumpToFrame(0));
    EXPECT_EQ(splash.logo()->grab().toImage(), still);
}

TEST(SplashFirstFrame, FailedBeforeTheFirstPaintTheLogoStaysOnItsFirstFrame)
{
    kelra::test::QtApp();
    Splash splash;
    splash.FailLoader();
    QSignalSpy painted(&splash, &Splash::firstPainted);
    splash.showNow();
    ASSERT_TRUE(EventuallyTrue([&] { return painted.count() == 1; }));
    // The first paint put the animation's start off to the loop; a call put off after it
    // runs after it.
    bool later = false;
    QTimer::singleShot(0, &splash, [&] { later = true; });
    ASSERT_TRUE(EventuallyTrue([&] { return later; }));
    EXPECT_EQ(splash.logoMovie(), nullptr);
    EXPECT_EQ(Premultiplied(splash.logo()->pixmap()), Decoded(":/splash/logo.gif"));
    EXPECT_EQ(splash.info()->text(), kelra::launcher::kFailedText);
    EXPECT_TRUE(splash.closeButton()->isVisible());
    EXPECT_FALSE(splash.closeButton()->pixmap().isNull());
}

TEST(SplashFirstFrame, FailedWhileAnimatingTheLogoStopsOnTheFrameItReached)
{
    kelra::test::QtApp();
    Splash splash;
    splash.showNow();
    ASSERT_TRUE(EventuallyTrue([&] { return splash.logoMovie() != nullptr; }));
    splash.FailLoader();
    EXPECT_EQ(splash.logoMovie()->state(), QMovie::Paused);
    EXPECT_TRUE(splash.closeButton()->isVisible());
    EXPECT_FALSE(splash.closeButton()->pixmap().isNull());
}

// What start-up puts off until the splash is painted runs once, and never waits for a paint
// that does not come.
TEST(SplashFirstFrame, WorkPutOffUntilThePaintRunsOnceEvenWhenNoPaintComes)
{
    using namespace std::chrono_literals;
    struct Case
    {
        const char* name;
        std::chrono::milliseconds bound;
        std::function<void(Splash&)> then; // what happens to the splash after the call
    };
    const Case cases[] = {
        {"painted", 1h, [](Splash& s) { s.showNow(); }},
        {"never shown", 200ms, [](Splash&) {}},
        {"hidden before its first paint", 1h,
         [](Splash& s) {
             s.show();
             s.hide();
         }},
        {"painted, and the bound passes too", 50ms, [](Splash& s) { s.showNow(); }},
    };
    kelra::test::QtApp();
    for (const auto& c : cases) {
        Splash splash;
        QObject context;
        int runs = 0;
        splash.whenPainted(&context, [&] { ++runs; }, c.bound);
        c.then(splash);
        ASSERT_TRUE(EventuallyTrue([&] { return runs > 0; })) << c.name;
        // Every way it could run again has had its turn: a paint of the shown splash and a
        // timer queued after the bound's own.
        bool later = false;
        QTimer::singleShot(std::min(c.bound, std::chrono::milliseconds(100)), &context,
                           [&] { later = true; });
        splash.repaint();
        ASSERT_TRUE(EventuallyTrue([&] { return later; })) << c.name;
        EXPECT_EQ(runs, 1) << c.name;
    }
}

// The window manager's close is refused (the launcher suite presses Alt+F4 on the real
// splash); the application's own close, which quitting sends to every window, is not: a
// refused one would cancel the quit.
TEST(SplashWindow, TheApplicationsOwnCloseIsTaken)
{
    kelra::test::QtApp();
    Splash splash;
    splash.showNow();
    EXPECT_TRUE(splash.close());
    EXPECT_FALSE(splash.isVisible());
}

} // namespace
