// The splash and the main window under wine on a display: their shapes on the screen
// (screenshots in KELRA_SCREENSHOT_DIR), the splash's failure after the page's silence, the
// page painted by dirty rectangles, and the player's input on its way to the page.

#include "Screenshot.h"

#include <gtest/gtest.h>
#include <iostream>
#include <kelra/bridge/PageHandshake.h>
#include <kelra/launcher/front/Layout.h>
#include <kelra/winui/WinHandles.h>
#include <kelra/winui/LauncherWindow.h>
#include <kelra/winui/SplashWindow.h>
#include <kelra/winui/WindowQueue.h>
#include <string>
#include <vector>

namespace kelra::winui {
namespace {

using namespace launcher;

RECT WindowRect(HWND window)
{
    // Zeroed first, so a handle that GetWindowRect refuses gives an empty rectangle at 0,0 instead
    // of leftover stack values.
    RECT r{};
    ::GetWindowRect(window, &r);
    return r;
}

void Save(const test::ScreenPixels& shot, const std::string& name)
{
    std::cout << "screenshot: " << test::SaveBmp(shot, name).string() << "\n";
}

TEST(SplashWindow, ShapedConnectingThenFailedAfterThePagesSilence)
{
    // Declared before the splash, so it is destroyed after it.
    win32::ComApartment com;
    SplashWindow splash;
    bool mainClosed = false;
    splash.setCloseMainWindow([&] { mainClosed = true; });
    const Point at = CentredOrigin(::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN),
                                   kSplashWidth, kSplashHeight);
    const RECT place{at.x, at.y, at.x + kSplashWidth, at.y + kSplashHeight};
    // The desktop has to be captured before the splash is shown: the transparent corners are later
    // compared with exactly these pixels.
    const auto before = test::GrabScreen(place);

    splash.show();
    const auto connecting = test::GrabWhen(
        place, [](const test::ScreenPixels& shot) { return shot.at(150, 140) == 0x1D1A16u; });
    EXPECT_TRUE(::IsWindowVisible(splash.handle()));
    EXPECT_EQ(WindowRect(splash.handle()).left, place.left);
    EXPECT_EQ(WindowRect(splash.handle()).top, place.top);
    Save(connecting, "splash-connecting");
    // The picture's transparent corner shows the desktop; its opaque middle does not.
    EXPECT_EQ(connecting.at(0, 0), before.at(0, 0));
    EXPECT_EQ(connecting.at(kSplashWidth - 1, kSplashHeight - 1),
              before.at(kSplashWidth - 1, kSplashHeight - 1));
    // This needs a desktop that does not happen to have the splash's own colour at that spot.
    EXPECT_NE(connecting.at(150, 140), before.at(150, 140));
    EXPECT_EQ(connecting.at(150, 140), 0x1D1A16u);
    // The frame number is read before the pump, because the logo can only advance while messages
    // are being handled.
    const int frame = splash.logoFrame();
    test::Pump(600);
    EXPECT_NE(splash.logoFrame(), frame) << "the logo animates while connecting";

    // The page's load ended and nothing announced itself: the watchdog fails the splash.
    WindowQueue ui;
    // Declared after the queue and the splash it is given, so it is destroyed before both.
    PageHandshake handshake(ui);
    handshake.setTarget(&splash);
    handshake.loadEnded();
    test::Pump(100);
    // Not failed yet after a short pump: the failure must come from elapsed silence, not from
    // loadEnded itself.
    EXPECT_FALSE(splash.state().failed());
    // Polls in steps of 100, at most 100 times, and stops at the first step that finds the splash
    // failed. The assertion after it ends the test if that never happens, since everything below
    // needs the failed state.
    for (int waited = 0; waited < 100 && !splash.state().failed(); ++waited)
        test::Pump(100);
    ASSERT_TRUE(splash.state().failed());
    const auto failed = test::GrabWhen(place, [&](const test::ScreenPixels& shot) {
        // One pixel inside the close box serves as the probe. It is compared with the shot taken
        // while connecting, so the grab is accepted once something new is drawn there.
        return shot.at(kSplashCloseBox.x + 9, kSplashCloseBox.y + 7) !=
               connecting.at(kSplashCloseBox.x + 9, kSplashCloseBox.y + 7);
    });
    // The pump that follows is as long as the one during which the logo was seen to move, so an
    // unchanged number means the animation has stopped.
    const int still = splash.logoFrame();
    Save(failed, "splash-failed");
    test::Pump(600);
    EXPECT_EQ(splash.logoFrame(), still) << "the logo stops on the frame it reached";
    // The close button is drawn now, and pressing it ends the application.
    EXPECT_NE(failed.at(kSplashCloseBox.x + 9, kSplashCloseBox.y + 7),
              connecting.at(kSplashCloseBox.x + 9, kSplashCloseBox.y + 7));
    // Mouse messages carry client coordinates, x in the low word and y in the high word.
    // SendMessageW returns only after the window has handled the message, so the results can be
    // checked without pumping.
    const LPARAM onClose = MAKELPARAM(kSplashCloseBox.x + 9, kSplashCloseBox.y + 7);
    ::SendMessageW(splash.handle(), WM_LBUTTONDOWN, MK_LBUTTON, onClose);
    ::SendMessageW(splash.handle(), WM_LBUTTONUP, 0, onClose);
    EXPECT_TRUE(mainClosed);
    EXPECT_FALSE(::IsWindowVisible(splash.handle()));
}

// Turns each call into a line of text, so a test can compare order and arguments in one vector
// comparison. Key events leave only "key", enough to make such a comparison fail when one arrives
// unexpectedly.
class RecordingHost : public PageHost
{
public:
    void sendKeyEvent(const browser::KeyEvent&) override { calls.push_back("key"); }
    void sendText(std::string_view utf8) override { calls.push_back("text " + std::string(utf8)); }
    void sendMouseClickEvent(const browser::MouseEvent& e, browser::MouseButtonType button,
                             bool mouseUp, int clickCount) override
    {
        // A left press at 100,40 with Shift held becomes "click 100,40 b0 down n1 m18": position,
        // button number, direction, click count, modifier bits.
        calls.push_back("click " + std::to_string(e.x) + "," + std::to_string(e.y) + " b" +
                        std::to_string(static_cast<int>(button)) + (mouseUp ? " up" : " down") +
                        " n" + std::to_string(clickCount) + " m" + std::to_string(e.modifiers));
    }
    void sendMouseMoveEvent(const browser::MouseEvent& e, bool leave) override
    {
        calls.push_back("move " + std::to_string(e.x) + "," + std::to_string(e.y) +
                        (leave ? " leave" : ""));
    }
    void sendMouseWheelEvent(const browser::MouseEvent& e, int dx, int dy) override
    {
        calls.push_back("wheel " + std::to_string(e.x) + "," + std::to_string(e.y) + " " +
                        std::to_string(dx) + " " + std::to_string(dy));
    }
    void wasResized(int width, int height) override
    {
        calls.push_back("resized " + std::to_string(width) + "x" + std::to_string(height));
    }
    void sendFocusEvent(bool focus) override { calls.push_back(focus ? "focus" : "blur"); }

    std::vector<std::string> calls;
};

// Builds a full page image of one opaque colour, four bytes per pixel in the order blue, green,
// red, alpha. ScreenPixels reads the other way round, as 0xRRGGBB: Solid(0xC0, 0x40, 0x20) is
// expected on the screen as 0x2040C0.
std::vector<std::uint8_t> Solid(std::uint8_t blue, std::uint8_t green, std::uint8_t red)
{
    std::vector<std::uint8_t> bgra(static_cast<std::size_t>(kPageWidth) * kPageHeight * 4);
    for (std::size_t i = 0; i < bgra.size(); i += 4) {
        bgra[i] = blue;
        bgra[i + 1] = green;
        bgra[i + 2] = red;
        bgra[i + 3] = 255;
    }
    return bgra;
}

TEST(LauncherWindow, SkinWithSeeThroughPartsAndThePageByDirtyRectangles)
{
    win32::ComApartment com;
    LauncherWindow window;
    RecordingHost host;
    // Setting the host is enough to report the page size and the focus, in that order, before the
    // window has been shown.
    window.setHost(&host);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"resized 1176x671", "focus"}));

    window.showHidden();
    test::Pump(200);
    EXPECT_EQ(WindowRect(window.handle()).right - WindowRect(window.handle()).left, 0);

    const Point at = CentredOrigin(::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN),
                                   kSkinWidth, kSkinHeight);
    const RECT place{at.x, at.y, at.x + kSkinWidth, at.y + kSkinHeight};
    // The window exists already but has no width, so this still captures the bare desktop for the
    // see-through checks below.
    const auto before = test::GrabScreen(place);
    window.showRealSize();
    EXPECT_EQ(WindowRect(window.handle()).left, at.x);
    EXPECT_EQ(WindowRect(window.handle()).top, at.y);
    EXPECT_EQ(WindowRect(window.handle()).right - at.x, kSkinWidth);

    const auto blue = Solid(0xC0, 0x40, 0x20);
    // The first paint marks the whole page dirty, giving every later partial paint a known blue
    // background.
    window.chrmosrPaint(blue.data(), kPageWidth, kPageHeight, {{0, 0, kPageWidth, kPageHeight}});
    // Only the dirty rectangle of the next image reaches the screen.
    const auto red = Solid(0x10, 0x10, 0xE0);
    // The image is red everywhere, but the rectangle is x, y, width, height: it covers columns 100
    // to 299 and rows 50 to 149. Red outside that area would mean the dirty rectangle was ignored.
    window.chrmosrPaint(red.data(), kPageWidth, kPageHeight, {{100, 50, 200, 100}});
    // A page pixel of exactly the button-face colour is see-through like the skin's holes.
    const COLORREF key = window.keyColour();
    // A COLORREF keeps red in its lowest byte, so the channels are unpacked one by one into the
    // blue, green, red order that Solid takes.
    const auto keyed = Solid(GetBValue(key), GetGValue(key), GetRValue(key));
    window.chrmosrPaint(keyed.data(), kPageWidth, kPageHeight, {{600, 300, 80, 60}});
    // An image of another size (a drop-down list) is never drawn.
    window.chrmosrPaint(red.data(), kPageWidth - 1, kPageHeight, {{0, 0, 10, 10}});
    // Only the image one pixel too narrow counts as dropped; the three full-size paints before it
    // do not.
    EXPECT_EQ(window.pageImage().droppedPaints(), 1);
    const auto shown = test::GrabWhen(place, [](const test::ScreenPixels& shot) {
        // Waits for a pixel of the red rectangle and one of the skin's frame together, so the shot
        // is not accepted with only one of them drawn.
        return shot.at(kPageBox.x + 150, kPageBox.y + 100) == 0xE01010u &&
               shot.at(600, 5) == 0x3B2818u;
    });
    Save(shown, "launcher-window");

    // The shot starts at the window's corner, so page coordinates are shifted by the page box's
    // origin.
    const auto page = [&](int x, int y) { return shown.at(kPageBox.x + x, kPageBox.y + y); };
    EXPECT_EQ(page(10, 10), 0x2040C0u);
    EXPECT_EQ(page(150, 100), 0xE01010u);
    // The columns just outside the red rectangle, 99 on the left and 100 + 200 = 300 on the right,
    // must still be blue.
    EXPECT_EQ(page(99, 100), 0x2040C0u);
    EXPECT_EQ(page(300, 100), 0x2040C0u);
    // The middle of the 80 by 60 rectangle at 600,300 that was painted in the key colour, so the
    // desktop shows through.
    EXPECT_EQ(page(640, 330), before.at(kPageBox.x + 640, kPageBox.y + 330));
    // The skin: transparent corners show the desktop, its frame is drawn.
    EXPECT_EQ(shown.at(0, 0), before.at(0, 0));
    EXPECT_EQ(shown.at(kSkinWidth - 1, kSkinHeight - 1), before.at(kSkinWidth - 1, kSkinHeight - 1));
    EXPECT_EQ(shown.at(600, 5), 0x3B2818u);

    // Uncovered, it repaints from the last image without asking the page.
    ::InvalidateRect(window.handle(), nullptr, FALSE);
    const auto repainted = test::GrabWhen(place, [](const test::ScreenPixels& shot) {
        return shot.at(kPageBox.x + 150, kPageBox.y + 100) == 0xE01010u;
    });
    EXPECT_EQ(repainted.at(kPageBox.x + 150, kPageBox.y + 100), 0xE01010u);
}

TEST(LauncherWindow, MouseWheelCharactersAndCursorReachThePage)
{
    win32::ComApartment com;
    LauncherWindow window;
    RecordingHost host;
    window.setHost(&host);
    window.showRealSize();
    test::Pump(200);
    // Attaching the host and showing the window record calls of their own; dropping them lets the
    // expected list begin with the first click.
    host.calls.clear();
    HWND w = window.handle();

    // A click on the page, twice in a row: two single clicks, never a double click.
    const LPARAM onPage = MAKELPARAM(kPageBox.x + 100, kPageBox.y + 40);
    for (int i = 0; i < 2; ++i) {
        ::SendMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON | MK_SHIFT, onPage);
        ::SendMessageW(w, WM_LBUTTONUP, MK_SHIFT, onPage);
    }
    ::SendMessageW(w, WM_RBUTTONDOWN, MK_RBUTTON, onPage);
    ::SendMessageW(w, WM_RBUTTONUP, 0, onPage);
    ::SendMessageW(w, WM_MOUSEMOVE, 0, MAKELPARAM(kPageBox.x + 5, kPageBox.y + 6));
    // Unlike the other mouse messages, WM_MOUSEWHEEL carries screen coordinates. The window's
    // corner is added here, and the page must still receive 30,20. The wheel distance sits in the
    // high word, and WHEEL_DELTA arrives as a vertical 120.
    RECT place = WindowRect(w);
    ::SendMessageW(w, WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA),
                   MAKELPARAM(place.left + kPageBox.x + 30, place.top + kPageBox.y + 20));
    // The modifiers follow the keys in each message: left button with Shift gives 18, the release
    // with Shift still down gives 2, the right button gives 64 and its release 0. Both left clicks
    // keep the count n1.
    const std::vector<std::string> expected = {
        "click 100,40 b0 down n1 m18", "click 100,40 b0 up n1 m2",
        "click 100,40 b0 down n1 m18", "click 100,40 b0 up n1 m2",
        "click 100,40 b2 down n1 m64", "click 100,40 b2 up n1 m0",
        "move 5,6",                    "wheel 30,20 0 120"};
    // Guards the iterator arithmetic below, which would run past the end of a shorter list. Only
    // the first eight calls are compared, so later extra ones are tolerated.
    ASSERT_GE(host.calls.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(host.calls.begin(), host.calls.begin() + expected.size()),
              expected);

    // A press on the skin's frame is not the page's.
    host.calls.clear();
    ::SendMessageW(w, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(600, 5));
    ::SendMessageW(w, WM_RBUTTONUP, 0, MAKELPARAM(600, 5));
    EXPECT_TRUE(host.calls.empty());

    // Characters from the queue, a surrogate pair as one character; keys never.
    CharacterHook hook([&](const std::string& utf8) { host.sendText(utf8); });
    ::PostMessageW(w, WM_KEYDOWN, VK_LEFT, 0); // types nothing
    ::PostMessageW(w, WM_CHAR, L'a', 0);
    ::PostMessageW(w, WM_CHAR, 0xD83D, 0);
    ::PostMessageW(w, WM_CHAR, 0xDE00, 0);
    ::PostMessageW(w, WM_CHAR, 8, 0);
    // The messages above were posted, not sent, so nothing reaches the hook until the queue is
    // pumped.
    test::Pump(200);
    // The halves 0xD83D and 0xDE00 join to U+1F600, four bytes in UTF-8. Backspace, character 8,
    // is passed on as text too, while the arrow key leaves no "key" entry.
    EXPECT_EQ(host.calls, (std::vector<std::string>{"text a", "text \xF0\x9F\x98\x80", "text \b"}));

    window.chrmosrCursorChange(browser::CursorType::CT_HAND);
    EXPECT_EQ(window.cursor(), PointerShape::Hand);
    window.chrmosrCursorChange(browser::CursorType::CT_NONE);
    EXPECT_EQ(window.cursor(), PointerShape::Hidden);
}

} // namespace
} // namespace kelra::winui
