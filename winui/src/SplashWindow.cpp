/*
 * Runs a borderless splash window whose shape comes from the alpha of its pictures. The state
 * object decides which text, colour and close button are shown and whether the logo moves;
 * present() composes the layers from it and hands the result to the window. A timer steps the
 * logo, and mouse messages either drag the window or press the close button. The splash ends by
 * being hidden, after a callback has told its user whether to go on or to close.
 */
#include "kelra/winui/SplashWindow.h"

#include "kelra/winui/Text.h"

#include <algorithm>
#include <stdexcept>

namespace kelra::winui {

namespace {

constexpr UINT_PTR kLogoTimer = 1;
constexpr const wchar_t* kClassName = L"TSPLASH";

win32::Box PictureBox(const launcher::Box& box)
{
    return {box.x, box.y, box.width, box.height};
}

} // namespace

// Everything is loaded before the window is created, so a missing or unsuitable picture throws
// before a window exists. The window stays hidden until show().
SplashWindow::SplashWindow(HWND owner)
{
    using namespace launcher;
    m_background = win32::DecodePicture(win32::ResourceBytes(L"SPLASH_BACKGROUND"));
    if (m_background.width != kSplashWidth || m_background.height != kSplashHeight)
        throw std::runtime_error("the splash's background has the wrong size");
    // Drawn into the background once, so present() gets the caption with its copy of the
    // background.
    win32::DrawOver(m_background, win32::DecodePicture(win32::ResourceBytes(L"SPLASH_CAPTION")),
                    kSplashCaptionBox.x, kSplashCaptionBox.y);
    m_close = win32::DecodePicture(win32::ResourceBytes(L"SPLASH_CLOSE"));
    m_logo = win32::DecodeAnimation(win32::ResourceBytes(L"SPLASH_LOGO"));
    if (m_logo.frames.empty())
        throw std::runtime_error("the splash's logo has no frames");
    // The window is drawn in its pictures' pixels, so the text is sized in pixels too.
    m_font.reset(::CreateFontW(-kSplashFontPixels, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                               DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                               ANTIALIASED_QUALITY, DEFAULT_PITCH | FF_SWISS,
                               Wide(kSplashFont).c_str()));

    WNDCLASSEXW description{};
    description.cbSize = sizeof(description);
    description.lpfnWndProc = &SplashWindow::WindowProcedure;
    description.hInstance = ::GetModuleHandleW(nullptr);
    description.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)); // IDC_ARROW
    description.lpszClassName = kClassName;
    m_class = std::make_unique<win32::WindowClass>(description);
    // Owned by the main window: no taskbar button of its own, and it goes with it.
    m_window.reset(::CreateWindowExW(WS_EX_LAYERED, kClassName, Wide(kApplicationTitle).c_str(),
                                     WS_POPUP, 0, 0, kSplashWidth, kSplashHeight, owner, nullptr,
                                     description.hInstance, this));
    if (!m_window)
        throw std::runtime_error("the splash window cannot be created");
    // Comes after the window's creation, so that the first composed picture reaches it.
    setInfo();
}

// The timer is stopped here while the window still exists, as members are destroyed after this
// body.
SplashWindow::~SplashWindow()
{
    if (m_window)
        ::KillTimer(m_window.get(), kLogoTimer);
}

void SplashWindow::show()
{
    using namespace launcher;
    m_state.show();
    const Point at = CentredOrigin(::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN),
                                   kSplashWidth, kSplashHeight);
    ::SetWindowPos(m_window.get(), nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    // The picture is set before the window becomes visible, since a layered window shows nothing
    // until it has been given one.
    present();
    ::ShowWindow(m_window.get(), SW_SHOWNORMAL);
    // Starts with the current frame's own delay; nextLogoFrame() then sets the timer anew for the
    // frames that follow.
    if (m_state.logoAnimating())
        ::SetTimer(m_window.get(), kLogoTimer,
                   static_cast<UINT>(m_logo.delays[m_logoFrame].count()), nullptr);
}

// When the state refuses the change, the timer and the text are left as they are.
void SplashWindow::FailLoader()
{
    if (!m_state.fail())
        return;
    ::KillTimer(m_window.get(), kLogoTimer); // keeps the frame it reached
    setInfo();
}

// The callback is optional and runs before the splash is hidden. The window is kept, not
// destroyed.
void SplashWindow::ExecuteLauncher()
{
    if (m_showRealSize)
        m_showRealSize();
    m_state.close();
    ::KillTimer(m_window.get(), kLogoTimer);
    ::ShowWindow(m_window.get(), SW_HIDE);
}

void SplashWindow::BTN_CLOSEClick()
{
    if (m_closeMain)
        m_closeMain();
    m_state.close();
    ::ShowWindow(m_window.get(), SW_HIDE);
}

LRESULT CALLBACK SplashWindow::WindowProcedure(HWND window, UINT message, WPARAM wParam,
                                               LPARAM lParam)
{
    // WM_NCCREATE carries the this pointer given to CreateWindowExW, which is stored for the
    // messages that follow.
    if (message == WM_NCCREATE) {
        const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        ::SetWindowLongPtrW(window, GWLP_USERDATA,
                            reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
    }
    auto* self = reinterpret_cast<SplashWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    // While CreateWindowExW is still running m_window is empty, so creation messages take the
    // default path and onMessage() can rely on m_window.
    if (self && self->m_window.get() == window)
        return self->onMessage(message, wParam, lParam);
    return ::DefWindowProcW(window, message, wParam, lParam);
}

LRESULT SplashWindow::onMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    HWND window = m_window.get();
    // The cast to short keeps the sign, which matters while the mouse is captured: 5 pixels left
    // of the window arrives as 0xFFFB and must be read as -5, not 65531.
    const int x = static_cast<short>(LOWORD(lParam));
    const int y = static_cast<short>(HIWORD(lParam));
    switch (message) {
    case WM_TIMER:
        if (wParam == kLogoTimer)
            nextLogoFrame();
        return 0;
    // This message has no pointer position in lParam, so it is asked for. Returning TRUE keeps the
    // cursor set here.
    case WM_SETCURSOR: {
        POINT pointer{};
        ::GetCursorPos(&pointer);
        ::ScreenToClient(window, &pointer);
        const bool onClose = m_state.partAt(pointer.x, pointer.y) ==
                             launcher::SplashState::Part::CloseButton;
        ::SetCursor(::LoadCursorW(nullptr, MAKEINTRESOURCEW(onClose ? 32649 : 32512))); // hand, arrow
        return TRUE;
    }
    case WM_LBUTTONDOWN:
        // A click needs press and release on the button. The capture brings the release here even
        // when the pointer has left the window, and a release elsewhere cancels the click.
        if (m_state.partAt(x, y) == launcher::SplashState::Part::CloseButton) {
            m_pressOnClose = true;
            ::SetCapture(window);
        } else {
            LOGOMouseDown();
        }
        return 0;
    case WM_LBUTTONUP:
        if (m_pressOnClose) {
            // Cleared before the calls below, which can lead to further messages, so one press
            // gives at most one click.
            m_pressOnClose = false;
            ::ReleaseCapture();
            if (m_state.partAt(x, y) == launcher::SplashState::Part::CloseButton)
                BTN_CLOSEClick();
        }
        return 0;
    case WM_CLOSE:
        return 0; // only the close button and the hand-over end the splash
    default:
        return ::DefWindowProcW(window, message, wParam, lParam);
    }
}

// Serves a press anywhere outside the close button, not just on the logo. SendMessageW returns
// when the drag is over; the system's move loop dispatches timer messages meanwhile.
void SplashWindow::LOGOMouseDown()
{
    // The system moves the window as if its caption had been grabbed (0xF012).
    ::ReleaseCapture();
    ::SendMessageW(m_window.get(), WM_SYSCOMMAND, SC_MOVE | HTCAPTION, 0);
}

void SplashWindow::nextLogoFrame()
{
    // KillTimer does not remove a WM_TIMER already queued. Without this check such a late tick
    // would start the timer again.
    if (!m_state.logoAnimating())
        return;
    // Wraps to the start: with 4 frames, 3 is followed by 0. Setting a timer with the same number
    // replaces the old one, so the new frame's delay applies.
    m_logoFrame = (m_logoFrame + 1) % static_cast<int>(m_logo.frames.size());
    ::SetTimer(m_window.get(), kLogoTimer, static_cast<UINT>(m_logo.delays[m_logoFrame].count()),
               nullptr);
    present();
}

// The text is rasterised here and reused by present() for later logo frames, so this must be
// called whenever the state's text changes.
void SplashWindow::setInfo()
{
    const auto& box = launcher::kSplashInfoBox;
    m_infoCoverage = win32::TextCoverage(Wide(m_state.infoText()), box.width, box.height, m_font.get());
    present();
}

void SplashWindow::present()
{
    using namespace launcher;
    // Starting from a fresh copy removes the previous logo frame and text. Later layers cover
    // earlier ones.
    m_frame = m_background;
    win32::DrawOver(m_frame, m_logo.frames[m_logoFrame], kSplashLogoBox.x, kSplashLogoBox.y);
    const Colour colour = m_state.infoColour();
    win32::PaintCoverage(m_frame, PictureBox(kSplashInfoBox), m_infoCoverage, colour.red,
                         colour.green, colour.blue);
    if (m_state.closeButtonVisible())
        win32::DrawOver(m_frame, m_close, kSplashCloseBox.x, kSplashCloseBox.y);
    if (!m_window)
        return;
    win32::ShowLayered(m_window.get(), m_frame);
}

} // namespace kelra::winui
