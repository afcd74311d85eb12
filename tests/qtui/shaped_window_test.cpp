/*
 * Checks how a picture's alpha channel becomes a window outline, and how the window built from it
 * behaves. The region tests call regionFromAlpha on pictures made in memory or loaded from
 * resources and compare the result with each pixel's alpha. The window tests then build a
 * ShapedWindow from the updater's background and look at its mask, its rendered alpha, its
 * stay-on-top switch and its dragging, the last with mouse events sent straight to the widgets.
 * The artwork tests pin the sizes, transparency and frame counts of the embedded pictures. Each
 * test calls QtApp() before it touches a picture, directly or through the fixture's SetUp.
 */
#include "kelra/qtui/ShapedWindow.h"
#include "kelra/test/QtApp.h"

#include <QLabel>
#include <QMouseEvent>
#include <QMovie>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using kelra::ShapedWindow;

// Builds a picture one pixel high whose pixel x carries the x-th alpha, so a column number in a
// failure message leads straight back to the list.
QImage AlphaRow(std::initializer_list<int> alphas)
{
    QImage image(static_cast<int>(alphas.size()), 1, QImage::Format_ARGB32);
    int x = 0;
    for (int a : alphas)
        image.setPixel(x++, 0, qRgba(10, 20, 30, a));
    return image;
}

struct AlphaCase
{
    int threshold;
    std::vector<bool> inside; // per pixel of the row 0, 1, 127, 128, 255
};

TEST(ShapedWindowRegion, KeepsPixelsAtOrAboveTheThreshold)
{
    kelra::test::QtApp(); // bitmaps need the application
    const QImage row = AlphaRow({0, 1, 127, 128, 255});
    // The threshold itself counts as inside: at 128 the pixel of alpha 127 is out and that of 128
    // is in. Threshold 1 drops only the fully transparent pixel, 255 keeps only the opaque one.
    const AlphaCase cases[] = {
        {1, {false, true, true, true, true}},
        {128, {false, false, false, true, true}},
        {255, {false, false, false, false, true}},
    };
    for (const auto& c : cases) {
        const QRegion region = ShapedWindow::regionFromAlpha(row, c.threshold);
        // The 5 must match both the row's length and each `inside` list, which is indexed without
        // a bounds check.
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(region.contains(QPoint(x, 0)), c.inside[static_cast<std::size_t>(x)])
                << "threshold " << c.threshold << ", pixel " << x;
    }
}

// Every pixel of real outlines and of a ring (two runs in a row, rows repeating above and below
// its hole) against its own alpha.
TEST(ShapedWindowRegion, HoldsExactlyThePixelsAtOrAboveTheThreshold)
{
    kelra::test::QtApp();
    QImage ring(9, 7, QImage::Format_ARGB32);
    ring.fill(qRgba(0, 0, 0, 0));
    // Fills x 1 to 7 and y 1 to 5 except a hole at x 3 to 5, y 2 to 4. Rows 2 to 4 thus hold two
    // runs, 1 to 2 and 6 to 7. With alpha 200 the ring is whole at thresholds 1 and 128, and the
    // region must be empty at 255.
    for (int y = 1; y < 6; ++y)
        for (int x = 1; x < 8; ++x)
            if (!(y >= 2 && y <= 4 && x >= 3 && x <= 5))
                ring.setPixel(x, y, qRgba(1, 2, 3, 200));
    // The splash picture is converted to premultiplied pixels so that the region is also built
    // from that storage format; premultiplying changes the colours, not the alpha.
    const struct
    {
        const char* name;
        QImage picture;
    } pictures[] = {
        {"ring", ring},
        {"updater", QImage(":/updater/background.png")},
        {"splash", QImage(":/splash/background.png")
                       .convertToFormat(QImage::Format_ARGB32_Premultiplied)},
    };
    for (const auto& p : pictures) {
        // A picture that failed to load has no pixels, so the loops below would find nothing wrong
        // and pass.
        ASSERT_FALSE(p.picture.isNull()) << p.name;
        for (int threshold : {1, 128, 255}) {
            const QRegion region = ShapedWindow::regionFromAlpha(p.picture, threshold);
            int wrong = 0;
            // Each mismatch adds 1, in either direction, and one expectation per threshold reports
            // the total; a 300 by 284 picture would otherwise need 85,200 of them.
            for (int y = 0; y < p.picture.height(); ++y)
                for (int x = 0; x < p.picture.width(); ++x)
                    wrong += region.contains(QPoint(x, y)) !=
                             (qAlpha(p.picture.pixel(x, y)) >= threshold);
            EXPECT_EQ(wrong, 0) << p.name << ", threshold " << threshold;
        }
    }
}

TEST(ShapedWindowRegion, EmptyPictureGivesEmptyRegion)
{
    kelra::test::QtApp();
    EXPECT_TRUE(ShapedWindow::regionFromAlpha(QImage(), 1).isEmpty());
}

class ShapedWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failed assertion in SetUp keeps the test body from running, so no window is built from
        // a null picture.
        kelra::test::QtApp();
        background = QImage(":/updater/background.png");
        ASSERT_FALSE(background.isNull());
    }
    QImage background;
};

TEST_F(ShapedWindowTest, TakesSizeOutlineAndTranslucencyFromThePicture)
{
    ShapedWindow window(background);
    EXPECT_EQ(window.size(), QSize(300, 284));
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(window.testAttribute(Qt::WA_TranslucentBackground));
    // The emblem's rounded corners lie outside the window; its middle is inside.
    EXPECT_FALSE(window.mask().contains(QPoint(0, 0)));
    EXPECT_FALSE(window.mask().contains(QPoint(299, 283)));
    EXPECT_TRUE(window.mask().contains(QPoint(150, 142)));

    window.show();
    // grab() renders the widget into a pixmap instead of reading the screen, so the alpha can be
    // read back without a compositor.
    const QImage shot = window.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(qAlpha(shot.pixel(1, 1)), 0) << "a corner must stay see-through";
    EXPECT_EQ(qAlpha(shot.pixel(150, 142)), 255);
}

TEST_F(ShapedWindowTest, StayOnTopCanBeSwitchedWhileShown)
{
    ShapedWindow window(background);
    window.show();
    EXPECT_FALSE(window.stayOnTop());
    window.setStayOnTop(true);
    EXPECT_TRUE(window.stayOnTop());
    // Qt hides a widget when setWindowFlags is called on it, so a switch made that way has to show
    // the window again.
    EXPECT_TRUE(window.isVisible());
    window.setStayOnTop(false);
    EXPECT_FALSE(window.stayOnTop());
}

// One drag attempt: `onChild` picks the label or the window as the event's target, and `moves` is
// the expected outcome, true only for the left button on a draggable window.
struct DragCase
{
    const char* name;
    Qt::MouseButton button;
    bool onChild;
    bool draggable;
    bool moves;
};

// The pointer is where `global` says; the event's local position follows the window.
void SendMouse(QWidget* target, QEvent::Type type, QPoint global, Qt::MouseButton button,
               Qt::MouseButtons buttons)
{
    // Worked out anew for each event, because the window may have moved since the last one.
    // sendEvent delivers before it returns, so callers can check the position at once.
    const QPointF local = target->mapFromGlobal(QPointF(global));
    QMouseEvent event(type, local, local, QPointF(global), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

TEST_F(ShapedWindowTest, DragsWithTheLeftButtonAnywhere)
{
    const DragCase cases[] = {
        {"left on the face", Qt::LeftButton, false, true, true},
        {"left on a label", Qt::LeftButton, true, true, true},
        {"right on the face", Qt::RightButton, false, true, false},
        {"right on a label", Qt::RightButton, true, true, false},
        {"left, dragging off", Qt::LeftButton, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh window for each row, so neither a position nor a half-finished drag carries
        // over; it also owns and deletes the label.
        ShapedWindow window(background);
        window.setDraggable(c.draggable);
        auto* label = new QLabel("text", &window);
        label->setGeometry(8, 208, 284, 13);
        window.move(100, 100);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // Read after the window is exposed, and the expectations are relative to it, so they do
        // not depend on the window landing exactly at (100, 100).
        const QPoint start = window.pos();

        QWidget* target = c.onChild ? static_cast<QWidget*>(label) : &window;
        const QPoint at = target->mapToGlobal(c.onChild ? QPoint(20, 5) : QPoint(150, 40));
        SendMouse(target, QEvent::MouseButtonPress, at, c.button, c.button);
        // Both offsets count from the press point: the window must end at start + (55, 20), not at
        // the sum of the moves, (85, 32). A move event names no button of its own; the held one is
        // in the last argument.
        SendMouse(target, QEvent::MouseMove, at + QPoint(30, 12), Qt::NoButton, c.button);
        SendMouse(target, QEvent::MouseMove, at + QPoint(55, 20), Qt::NoButton, c.button);
        // The window moved with the pointer; the pointer's local position stays put.
        const QPoint expected = c.moves ? start + QPoint(55, 20) : start;
        EXPECT_EQ(window.pos(), expected);
        SendMouse(target, QEvent::MouseButtonRelease, at + QPoint(55, 20), c.button, Qt::NoButton);
        // After the release further moves do nothing.
        SendMouse(target, QEvent::MouseMove, at + QPoint(80, 80), Qt::NoButton, Qt::NoButton);
        EXPECT_EQ(window.pos(), expected);
    }
}

struct ArtCase
{
    const char* resource;
    QSize size;
    bool alpha;
};

TEST(Artwork, PicturesHaveTheirSizesAndAlpha)
{
    kelra::test::QtApp();
    const ArtCase cases[] = {
        {":/updater/background.png", {300, 284}, true},
        {":/updater/caption.png", {109, 18}, true},
        {":/splash/background.png", {300, 284}, true},
        {":/splash/caption.png", {109, 18}, true},
        {":/splash/close.png", {18, 15}, true},
        {":/launcher/skin.png", {1202, 703}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.resource);
        const QImage image(c.resource);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), c.size);
        EXPECT_EQ(image.hasAlphaChannel(), c.alpha);
    }
    // The skin's corners are see-through, the page area is opaque.
    const QImage skin(":/launcher/skin.png");
    EXPECT_EQ(qAlpha(skin.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(skin.pixel(600, 350)), 255);
}

TEST(Artwork, LogosAreLoopingAnimationsOf38Frames)
{
    kelra::test::QtApp();
    for (const char* name : {":/updater/logo.gif", ":/splash/logo.gif"}) {
        SCOPED_TRACE(name);
        QMovie movie(name);
        ASSERT_TRUE(movie.isValid());
        // Jumping into a GIF needs the frames cached: the reader cannot seek.
        movie.setCacheMode(QMovie::CacheAll);
        EXPECT_EQ(movie.frameCount(), 38);
        EXPECT_EQ(movie.loopCount(), -1) << "loops for ever";
        // Frames count from 0, so 37 is the last valid index and 31 lies well inside the
        // animation.
        ASSERT_TRUE(movie.jumpToFrame(31));
        EXPECT_EQ(movie.currentImage().size(), QSize(180, 100));
    }
}

} // namespace
