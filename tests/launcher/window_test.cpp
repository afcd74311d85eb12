// The main window's pieces on Qt's off-screen platform: input mapping, the page image's
// back buffer and the mouse path, with a recording host in place of the browser.

#include "kelra/launcher/CharForwarder.h"
#include "kelra/launcher/InputMapping.h"
#include "kelra/launcher/PageView.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QTest>
#include <QWindow>
#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace kelra::launcher {
namespace {

using browser::CursorType;
using browser::MouseButtonType;

// Qt allows one application object in a process and needs it before the first widget, so it lives
// in a test environment: gtest calls SetUp once before the first test and TearDown once after the
// last, and the tests between them share the application.
class QtApp : public ::testing::Environment
{
public:
    // The platform has to be chosen before the application is constructed, since Qt reads the
    // variable there. The last argument of setenv replaces a value already present, so a
    // developer's desktop setting does not reach the tests.
    void SetUp() override
    {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // QApplication keeps references to argc and argv for as long as it lives, which is past
        // the end of SetUp, so all three are static. Locals would dangle.
        static int argc = 1;
        static char name[] = "window_tests";
        static char* argv[] = {name, nullptr};
        m_app = new QApplication(argc, argv);
    }
    void TearDown() override { delete m_app; }

private:
    // Stays null until SetUp, because the environment itself is constructed before main, too early
    // for an application.
    QApplication* m_app = nullptr;
};

// The initialiser runs before main and so registers the environment ahead of the test run. gtest
// takes ownership of the object and deletes it; the constant is there only to have something to
// initialise.
const auto* const kQtEnvironment = ::testing::AddGlobalTestEnvironment(new QtApp);

// Each flag is a bit of its own, so keys and buttons held together add up: the row with everything
// held expects 2 + 4 + 8 + 16 + 32 + 64 = 126. The first rows pin each bit separately, which the
// combined row alone could not do.
TEST(InputMapping, Modifiers)
{
    struct Case
    {
        Qt::KeyboardModifiers keys;
        Qt::MouseButtons buttons;
        std::uint32_t flags;
    };
    const Case cases[] = {
        {Qt::NoModifier, Qt::NoButton, 0},
        {Qt::ShiftModifier, Qt::NoButton, 2},
        {Qt::ControlModifier, Qt::NoButton, 4},
        {Qt::AltModifier, Qt::NoButton, 8},
        {Qt::NoModifier, Qt::LeftButton, 16},
        {Qt::NoModifier, Qt::MiddleButton, 32},
        {Qt::NoModifier, Qt::RightButton, 64},
        {Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier,
         Qt::LeftButton | Qt::RightButton | Qt::MiddleButton, 2 | 4 | 8 | 16 | 32 | 64},
        // Keys the engine has flags for but the window never passes on.
        {Qt::MetaModifier | Qt::KeypadModifier, Qt::BackButton, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetModifiers(c.keys, c.buttons), c.flags);
}

TEST(InputMapping, ButtonsAndCursors)
{
    struct ButtonCase
    {
        Qt::MouseButton button;
        // Empty means that nothing may be sent for this button.
        std::optional<MouseButtonType> type;
    };
    const ButtonCase buttons[] = {
        {Qt::LeftButton, MouseButtonType::MBT_LEFT},
        {Qt::RightButton, MouseButtonType::MBT_RIGHT},
        {Qt::MiddleButton, MouseButtonType::MBT_MIDDLE},
        // The page knows three buttons; the others must not press anything on it.
        {Qt::BackButton, std::nullopt},
        {Qt::ForwardButton, std::nullopt},
        {Qt::ExtraButton3, std::nullopt},
        {Qt::NoButton, std::nullopt},
    };
    for (const auto& b : buttons)
        EXPECT_EQ(GetMouseButton(b.button), b.type) << static_cast<int>(b.button);

    struct Case
    {
        CursorType type;
        Qt::CursorShape shape;
    };
    // Opposite edges share one shape, as Qt's resize cursors name an axis and not a direction:
    // north-east and south-west take the "/" diagonal, north-west and south-east the "\" one. The
    // rows from CT_GRAB to CT_ZOOMIN expect the plain arrow, the same as CT_POINTER.
    const Case cases[] = {
        {CursorType::CT_POINTER, Qt::ArrowCursor},
        {CursorType::CT_CROSS, Qt::CrossCursor},
        {CursorType::CT_HAND, Qt::PointingHandCursor},
        {CursorType::CT_IBEAM, Qt::IBeamCursor},
        {CursorType::CT_WAIT, Qt::WaitCursor},
        {CursorType::CT_HELP, Qt::WhatsThisCursor},
        {CursorType::CT_EASTRESIZE, Qt::SizeHorCursor},
        {CursorType::CT_WESTRESIZE, Qt::SizeHorCursor},
        {CursorType::CT_EASTWESTRESIZE, Qt::SizeHorCursor},
        {CursorType::CT_NORTHRESIZE, Qt::SizeVerCursor},
        {CursorType::CT_SOUTHRESIZE, Qt::SizeVerCursor},
        {CursorType::CT_NORTHSOUTHRESIZE, Qt::SizeVerCursor},
        {CursorType::CT_NORTHEASTRESIZE, Qt::SizeBDiagCursor},
        {CursorType::CT_SOUTHWESTRESIZE, Qt::SizeBDiagCursor},
        {CursorType::CT_NORTHEASTSOUTHWESTRESIZE, Qt::SizeBDiagCursor},
        {CursorType::CT_NORTHWESTRESIZE, Qt::SizeFDiagCursor},
        {CursorType::CT_SOUTHEASTRESIZE, Qt::SizeFDiagCursor},
        {CursorType::CT_NORTHWESTSOUTHEASTRESIZE, Qt::SizeFDiagCursor},
        {CursorType::CT_COLUMNRESIZE, Qt::SplitHCursor},
        {CursorType::CT_ROWRESIZE, Qt::SplitVCursor},
        {CursorType::CT_MOVE, Qt::SizeAllCursor},
        {CursorType::CT_PROGRESS, Qt::BusyCursor},
        {CursorType::CT_NODROP, Qt::ForbiddenCursor},
        {CursorType::CT_NOTALLOWED, Qt::ForbiddenCursor},
        {CursorType::CT_NONE, Qt::BlankCursor},
        {CursorType::CT_GRAB, Qt::ArrowCursor},
        {CursorType::CT_GRABBING, Qt::ArrowCursor},
        {CursorType::CT_CUSTOM, Qt::ArrowCursor},
        {CursorType::CT_VERTICALTEXT, Qt::ArrowCursor},
        {CursorType::CT_MIDDLEPANNING, Qt::ArrowCursor},
        {CursorType::CT_ZOOMIN, Qt::ArrowCursor},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CursorShapeFor(c.type), c.shape) << static_cast<int>(c.type);
}

// The origin is half the difference of the sizes, and it is negative when the window is larger
// than the screen. The window is 1202 x 703: on 1024 x 768 that gives -178 / 2 = -89 and 65 / 2 =
// 32.
TEST(InputMapping, CentredOriginTruncatesTowardZero)
{
    const QSize window(kSkinWidth, kSkinHeight);
    EXPECT_EQ(CentredOrigin(QSize(1024, 768), window), QPoint(-89, 32));
    EXPECT_EQ(CentredOrigin(QSize(1920, 1080), window), QPoint(359, 188));
    // A difference of -1 separates the roundings: -1 / 2 truncates to 0, where rounding down would
    // give -1. In the next line -3 / 2 gives -1, not -2.
    EXPECT_EQ(CentredOrigin(QSize(1201, 702), window), QPoint(0, 0));
    EXPECT_EQ(CentredOrigin(QSize(1199, 700), window), QPoint(-1, -1));
}

TEST(InputMapping, OnlyKeysThatTypeGiveCharacters)
{
    struct Case
    {
        int key;
        // What the keyboard layout made of the key. The result follows this text and not the key
        // code: Key_A appears with both "a" and "A".
        QString text;
        std::string utf8;
    };
    // Control characters are not all alike: backspace and return are passed on, while Delete gives
    // nothing although its event carries the character 0x7f. The last row has a character outside
    // the 16-bit range, held by QString as two units; they must be joined into one four-byte UTF-8
    // sequence and not converted one by one.
    const Case cases[] = {
        {Qt::Key_A, "a", "a"},
        {Qt::Key_A, "A", "A"},
        {Qt::Key_Backspace, "\b", "\b"},
        {Qt::Key_Return, "\r", "\r"},
        {Qt::Key_Left, "", ""},
        {Qt::Key_Home, "", ""},
        {Qt::Key_F5, "", ""},
        {Qt::Key_Delete, QString(QChar(0x7f)), ""},
        {Qt::Key_unknown, QString::fromUtf16(u"\u00e7\U0001F600"), "\xC3\xA7\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        QKeyEvent event(QEvent::KeyPress, c.key, Qt::NoModifier, c.text);
        EXPECT_EQ(TypedText(event), c.utf8) << c.key;
    }
    // Alt with a letter is a command for the window, not typing; AltGr's characters are.
    struct ModifiedCase
    {
        Qt::KeyboardModifiers modifiers;
        QString text;
        std::string utf8;
    };
    const ModifiedCase modified[] = {
        {Qt::AltModifier, "a", ""},
        {Qt::AltModifier | Qt::ShiftModifier, "A", ""},
        {Qt::GroupSwitchModifier, QString::fromUtf16(u"\u20ac"), "\xE2\x82\xAC"},
        {Qt::ShiftModifier, "A", "A"},
    };
    for (const auto& c : modified) {
        // The key is Key_A even in the row for the euro sign, so the modifiers and the text alone
        // decide the outcome. Shift does not make a command of a letter, but Alt with Shift still
        // does.
        QKeyEvent event(QEvent::KeyPress, Qt::Key_A, c.modifiers, c.text);
        EXPECT_EQ(TypedText(event), c.utf8) << c.modifiers.toInt();
    }
}

// Writes each call down as one line of text, in the order of arrival. Comparing the whole list
// therefore checks the number of calls, their order and their arguments at once, and an unexpected
// extra call fails the test too.
class RecordingHost : public PageHost
{
public:
    // The text is copied, because a string_view need not outlive the call.
    void sendText(std::string_view utf8) override { calls.push_back("text " + std::string(utf8)); }
    void sendKeyEvent(const browser::KeyEvent& event) override
    {
        // Only the key code is recorded, so a comparison says nothing about the event's other
        // fields.
        calls.push_back("key " + std::to_string(event.windows_key_code));
    }
    void sendMouseClickEvent(const browser::MouseEvent& event, MouseButtonType button, bool mouseUp,
                             int clickCount) override
    {
        // Reads as position, button number, direction, click count and modifier flags: "click
        // 40,30 b0 down n1 m18" is a left press at (40, 30) with 18 = 2 (Shift) + 16 (left button
        // held).
        calls.push_back("click " + std::to_string(event.x) + "," + std::to_string(event.y) + " b" +
                        std::to_string(static_cast<int>(button)) + (mouseUp ? " up" : " down") +
                        " n" + std::to_string(clickCount) + " m" + std::to_string(event.modifiers));
    }
    void sendMouseMoveEvent(const browser::MouseEvent& event, bool mouseLeave) override
    {
        // The modifiers are left out here and for the wheel, so the expected lines for those calls
        // do not depend on them.
        calls.push_back("move " + std::to_string(event.x) + "," + std::to_string(event.y) +
                        (mouseLeave ? " leave" : ""));
    }
    void sendMouseWheelEvent(const browser::MouseEvent& event, int deltaX, int deltaY) override
    {
        calls.push_back("wheel " + std::to_string(event.x) + "," + std::to_string(event.y) + " " +
                        std::to_string(deltaX) + "," + std::to_string(deltaY));
    }
    void wasResized(int width, int height) override
    {
        calls.push_back("resized " + std::to_string(width) + "x" + std::to_string(height));
    }
    void sendFocusEvent(bool setFocus) override { calls.push_back(setFocus ? "focus" : "blur"); }
    // Tests clear this between steps, so that each comparison covers only the calls of its own
    // step.
    std::vector<std::string> calls;
};

// A packed picture of four bytes a pixel with no padding between rows. The fill goes into the
// alpha byte as well: 255 gives opaque white, 0 gives transparent black. Casting the width first
// makes the whole product a size_t.
std::vector<std::uint8_t> Frame(int width, int height, std::uint8_t fill)
{
    return std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4, fill);
}

// The steps build on one another: each paint leaves the back buffer as the next checks expect it,
// so moving or removing one changes what the later pixels should be.
TEST(PageView, CopiesOnlyTheDirtyRectanglesAndDropsOtherSizes)
{
    QWidget window;
    // The view is a child of the window but lives on the stack. Declared after its parent, it is
    // destroyed first and takes itself off the parent's list; the other way round the parent would
    // delete an object that was never allocated with new.
    PageView view(&window);
    view.setGeometry(QRect(kPageOrigin, QSize(kPageWidth, kPageHeight)));
    // Never shown: the page paints behind the splash before the window appears.
    EXPECT_EQ(view.backBuffer().format(), QImage::Format_ARGB32);

    // A whole frame of one colour, B G R A = 10 20 30 255.
    auto frame = Frame(kPageWidth, kPageHeight, 0);
    // Three different values, so that swapped channels show. The bytes lie in memory as B G R A,
    // while qRgba takes red first, hence qRgba(30, 20, 10, 255) below.
    for (std::size_t i = 0; i < frame.size(); i += 4) {
        frame[i] = 10;
        frame[i + 1] = 20;
        frame[i + 2] = 30;
        frame[i + 3] = 255;
    }
    // Naming the whole view dirty gives every pixel a known colour, against which the later,
    // partial paints can be told apart.
    view.chrmosrPaint(frame.data(), kPageWidth, kPageHeight, {{0, 0, kPageWidth, kPageHeight}});
    ASSERT_EQ(view.backBuffer().size(), QSize(kPageWidth, kPageHeight));
    EXPECT_EQ(view.backBuffer().pixel(0, 0), qRgba(30, 20, 10, 255));
    EXPECT_EQ(view.backBuffer().pixel(kPageWidth - 1, kPageHeight - 1), qRgba(30, 20, 10, 255));

    // The next frame is white everywhere, but only one rectangle is named dirty.
    const auto white = Frame(kPageWidth, kPageHeight, 255);
    view.chrmosrPaint(white.data(), kPageWidth, kPageHeight, {{100, 50, 20, 10}});
    // The rectangle starts at (100, 50) and is 20 x 10, so it covers columns 100 to 119 and rows
    // 50 to 59. The first two pixels are its opposite corners; the other three lie just outside,
    // to the right, below and to the left, and must keep the old colour.
    EXPECT_EQ(view.backBuffer().pixel(100, 50), qRgba(255, 255, 255, 255));
    EXPECT_EQ(view.backBuffer().pixel(119, 59), qRgba(255, 255, 255, 255));
    EXPECT_EQ(view.backBuffer().pixel(120, 59), qRgba(30, 20, 10, 255));
    EXPECT_EQ(view.backBuffer().pixel(119, 60), qRgba(30, 20, 10, 255));
    EXPECT_EQ(view.backBuffer().pixel(99, 50), qRgba(30, 20, 10, 255));

    // A rectangle reaching past the view is cut at its edge.
    view.chrmosrPaint(white.data(), kPageWidth, kPageHeight,
                      {{kPageWidth - 5, kPageHeight - 5, 50, 50}});
    // Of the 50 x 50 rectangle only the last 5 columns and 5 rows lie in the view. The frame has
    // no more pixels than the view, so a copy that was not cut would run past the end of both.
    EXPECT_EQ(view.backBuffer().pixel(kPageWidth - 1, kPageHeight - 1), qRgba(255, 255, 255, 255));

    // A pop-up's image (another size) is never drawn.
    const auto popup = Frame(200, 100, 0);
    view.chrmosrPaint(popup.data(), 200, 100, {{0, 0, 200, 100}});
    // One drop in total also shows that the three paints of the right size before it were not
    // counted.
    EXPECT_EQ(view.droppedPaints(), 1);
    EXPECT_EQ(view.backBuffer().pixel(0, 0), qRgba(30, 20, 10, 255));
}

TEST(PageView, MousePathGivesSingleClicksAndMovesTheWindow)
{
    QWidget window;
    window.setGeometry(100, 100, kSkinWidth, kSkinHeight);
    PageView view(&window);
    RecordingHost host;
    view.setHost(&host);
    view.setGeometry(QRect(kPageOrigin, QSize(kPageWidth, kPageHeight)));
    view.PaintBoxResize();
    // By now the host must have heard the view's size once and then got the focus once; a second
    // report from any of the setup calls would fail here.
    EXPECT_EQ(host.calls, (std::vector<std::string>{"resized 1176x671", "focus"}));
    window.show();
    // Showing the window may cause calls of its own, which are not what the next steps compare.
    host.calls.clear();

    // A double click as Qt delivers it from X11: press, release, double-click, release.
    const QPoint at(40, 30);
    QTest::mousePress(&view, Qt::LeftButton, Qt::ShiftModifier, at);
    QTest::mouseRelease(&view, Qt::LeftButton, Qt::ShiftModifier, at);
    // The second press comes as a double-click event in place of a press, so it is built by hand.
    // The page must still get a "down" for it, with a click count of 1: a double click reaches it
    // as two single clicks. The releases carry only Shift (m2), as the button is no longer held by
    // then.
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(at), QPointF(view.mapToGlobal(at)),
                    Qt::LeftButton, Qt::LeftButton, Qt::ShiftModifier);
    QApplication::sendEvent(&view, &dbl);
    QTest::mouseRelease(&view, Qt::LeftButton, Qt::ShiftModifier, at);
    const std::vector<std::string> expected{"click 40,30 b0 down n1 m18", "click 40,30 b0 up n1 m2",
                                            "click 40,30 b0 down n1 m18",
                                            "click 40,30 b0 up n1 m2"};
    EXPECT_EQ(host.calls, expected);

    host.calls.clear();
    // The right button has the number 2 on the page but the flag 64, so a mix-up of the two would
    // show in this line.
    QTest::mouseClick(&view, Qt::RightButton, Qt::NoModifier, QPoint(5, 6));
    EXPECT_EQ(host.calls,
              (std::vector<std::string>{"click 5,6 b2 down n1 m64", "click 5,6 b2 up n1 m0"}));

    // The back and forward buttons are nothing to the page: no click of any button.
    host.calls.clear();
    QTest::mouseClick(&view, Qt::BackButton, Qt::NoModifier, QPoint(7, 8));
    QTest::mouseClick(&view, Qt::ForwardButton, Qt::NoModifier, QPoint(7, 8));
    EXPECT_EQ(host.calls, std::vector<std::string>{});

    host.calls.clear();
    QTest::mouseMove(&view, QPoint(300, 200));
    // Stops the test before back() is called on an empty list, which is undefined.
    ASSERT_FALSE(host.calls.empty());
    EXPECT_EQ(host.calls.back(), "move 300,200");

    // A left-button drag on the page carries the window along; the page sees it all.
    const QPoint start = window.pos();
    const QPoint from(10, 10);
    const QPoint to(60, 40);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(from), QPointF(view.mapToGlobal(from)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &press);
    // A move is caused by no button, so the first button argument is NoButton; the second, the
    // buttons held, is what makes this a drag. The global position is worked out before the event
    // is sent, while the window is still at its starting place.
    QMouseEvent drag(QEvent::MouseMove, QPointF(to), QPointF(view.mapToGlobal(to)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &drag);
    // The window moves by the pointer's way since the press: (60, 40) - (10, 10) = (50, 30). The
    // page is still told the position inside the view as the event gave it.
    EXPECT_EQ(window.pos(), start + QPoint(50, 30));
    EXPECT_EQ(host.calls.back(), "move 60,40");
    // Outside the view the page is told the pointer left.
    const QPoint outside(-5, 20);
    QMouseEvent away(QEvent::MouseMove, QPointF(outside), QPointF(view.mapToGlobal(outside)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &away);
    // The negative coordinate is passed on as it is, not clamped to the edge, and the leave mark
    // is given although the button is still held.
    EXPECT_EQ(host.calls.back(), "move -5,20 leave");
}

TEST(PageView, WheelGoesToThePointerWithTheWheelsDelta)
{
    QWidget window;
    window.setGeometry(0, 0, kSkinWidth, kSkinHeight);
    PageView view(&window);
    RecordingHost host;
    view.setHost(&host);
    view.setGeometry(QRect(kPageOrigin, QSize(kPageWidth, kPageHeight)));
    window.show();
    host.calls.clear();

    const QPoint local(200, 100);
    // The empty point is the pixel delta; the one after it is the angle delta, in eighths of a
    // degree, where 120 is one notch of a common wheel. The host must get that number unscaled.
    QWheelEvent wheel(QPointF(local), QPointF(view.mapToGlobal(local)), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&view, &wheel);
    // Two notches the other way, with Control held: the sign and size are kept, and Control
    // neither stops the event nor changes its delta.
    QWheelEvent back(QPointF(local), QPointF(view.mapToGlobal(local)), QPoint(), QPoint(0, -240),
                     Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&view, &back);
    EXPECT_EQ(host.calls,
              (std::vector<std::string>{"wheel 200,100 0,120", "wheel 200,100 0,-240"}));
}

TEST(CharForwarder, EachTypedCharacterOnceFromAnyWindow)
{
    std::vector<std::string> sent;
    // The forwarder is given no window or widget, yet has to pick up typing in both windows below.
    CharForwarder forwarder([&](std::string_view utf8) { sent.emplace_back(utf8); });

    QWidget first;
    // A key press that a widget ignores goes on to its parent, so one press can pass the window,
    // the child and the parent in turn. It must still be forwarded only once.
    auto* child = new QWidget(&first);
    child->setFocusPolicy(Qt::StrongFocus);
    first.show();
    child->setFocus();
    QWidget second; // another window, like the options dialog
    second.show();

    for (QWidget* w : {static_cast<QWidget*>(&first), &second}) {
        // The keys go to the native window, as they would from the window system, and Qt finds the
        // receiving widget itself. The handle exists only once the widget has been shown.
        QWindow* handle = w->windowHandle();
        ASSERT_TRUE(handle);
        QTest::keyClick(handle, Qt::Key_X, Qt::NoModifier);
        QTest::keyClick(handle, Qt::Key_Left, Qt::NoModifier);
        QTest::keyClick(handle, Qt::Key_Backspace, Qt::NoModifier);
    }
    // Each window gives two entries: the arrow key types nothing, and the release half of a click
    // adds no second character.
    EXPECT_EQ(sent, (std::vector<std::string>{"x", "\b", "x", "\b"}));
}

// Text an input method committed (a dead key and a letter, a compose sequence) reaches the
// page once, from the focused widget that took it; key presses it swallowed give nothing.
TEST(CharForwarder, ComposedTextOnceFromTheFocusedWidget)
{
    std::vector<std::string> sent;
    CharForwarder forwarder([&](std::string_view utf8) { sent.emplace_back(utf8); });

    QWidget window;
    // The window owns both children and deletes them, unlike the views on the stack in the tests
    // above.
    auto* view = new PageView(&window);
    auto* other = new QWidget(&window);
    window.show();
    window.activateWindow();
    // Qt reports no focus object while no window of the application is active, so activation has
    // to be waited for before the focus can be checked.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    view->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QGuiApplication::focusObject() == view; }));
    EXPECT_TRUE(view->inputMethodQuery(Qt::ImEnabled).toBool())
        << "without it no input method or compose sequence reaches the view";

    // The two letters take two bytes each in UTF-8. The empty string stands for an event that
    // commits nothing, which must not reach the page as an empty text.
    for (const QString& committed :
         {QString::fromUtf16(u"\u00e9"), QString::fromUtf16(u"\u00e3"), QString()}) {
        QInputMethodEvent event;
        event.setCommitString(committed);
        QCoreApplication::sendEvent(view, &event);
    }
    // Sent to a widget without the focus, it is not the keyboard's text.
    QInputMethodEvent stray;
    stray.setCommitString("x");
    QCoreApplication::sendEvent(other, &stray);
    // Four events were sent and two texts are expected: the empty commit and the one to the
    // unfocused widget leave no trace.
    EXPECT_EQ(sent, (std::vector<std::string>{"\xC3\xA9", "\xC3\xA3"}));
}

} // namespace
} // namespace kelra::launcher
