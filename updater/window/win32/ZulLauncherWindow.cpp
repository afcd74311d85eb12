/*
 * Keeps the updater's window as a layered window whose whole look is composed in memory and handed
 * over in one piece. The constructor decodes the pictures, creates the window and starts the
 * session, which is given the window's work queue. Posted work wakes the window with a message,
 * and the window procedure then runs it on the window's own thread. Logo ticks and new text both
 * end in a fresh composition of background, logo frame and text. The queue must have its window
 * before the session starts, and keeps it until the session has been joined.
 */
#include "kelra/updater/win32/ZulLauncherWindow.h"

#include <algorithm>
#include <stdexcept>

namespace kelra {

namespace look = updater_look;

namespace {

constexpr UINT_PTR kLogoTimer = 1;
constexpr UINT_PTR kCloseTimer = 2;
constexpr const wchar_t* kClassName = L"T_ZulLauncher";

} // namespace

namespace win32 {

// Work posted while no window is attached is kept but wakes nobody; it runs with the next message
// posted after attaching.
void WindowUiQueue::attach(HWND window)
{
    std::lock_guard lock(m_mutex);
    m_window = window;
}

void WindowUiQueue::post(std::function<void()> work)
{
    std::lock_guard lock(m_mutex);
    m_work.push_back(std::move(work));
    // Posting under the lock means the window cannot be detached between the test and the post.
    if (m_window)
        ::PostMessageW(m_window, kMessage, 0, 0);
}

// One message empties the whole queue, so the messages of work already run here find nothing and
// return at once.
void WindowUiQueue::runQueued()
{
    for (;;) {
        std::function<void()> work;
        {
            // The lock covers only the taking of one item. Work that posts more work would
            // otherwise lock the same mutex twice on one thread.
            std::lock_guard lock(m_mutex);
            if (m_work.empty())
                return;
            work = std::move(m_work.front());
            m_work.pop_front();
        }
        work();
    }
}

} // namespace win32

T_ZulLauncher::T_ZulLauncher(ZulLauncherServices services)
    : m_session(std::move(services), m_ui, *this)
{
    m_background = win32::DecodePicture(win32::ResourceBytes(L"UPDATER_BACKGROUND"));
    // Every composed frame starts as a copy of the background, so its size has to be the window's.
    if (m_background.width != look::kWindowWidth || m_background.height != look::kWindowHeight)
        throw std::runtime_error("the updater's background has the wrong size");
    // The caption never changes, so it is blended into the background once instead of on every
    // frame.
    win32::DrawOver(m_background, win32::DecodePicture(win32::ResourceBytes(L"UPDATER_CAPTION")),
                    look::kCaptionBox.x, look::kCaptionBox.y);
    m_logo = win32::DecodeAnimation(win32::ResourceBytes(L"UPDATER_LOGO"));
    // The remainder keeps the first frame inside a shorter logo: 31 in a logo of 12 frames becomes
    // 7.
    m_logoFrame = look::kLogoFirstFrame % logoFrameCount();

    {
        // The window is drawn in its pictures' pixels whatever the screen's scale (the program
        // declares no DPI awareness; Windows scales the window as a whole), so the text is
        // sized for those pixels too: points at 96 per inch.
        const int height = -::MulDiv(look::kInfoPointSize, 96, 72);
        // A negative height asks for the character height, not the cell height: 9 points give 9 *
        // 96 / 72 = 12, passed as -12. Grey anti-aliasing is needed because TextCoverage reads a
        // single colour channel.
        m_font.reset(::CreateFontW(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                                   DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                                   ANTIALIASED_QUALITY, DEFAULT_PITCH | FF_SWISS,
                                   win32::WideFromUtf8(look::kInfoFont).c_str()));
    }

    WNDCLASSEXW description{};
    description.cbSize = sizeof(description);
    description.lpfnWndProc = &T_ZulLauncher::WindowProcedure;
    description.hInstance = ::GetModuleHandleW(nullptr);
    description.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)); // IDC_ARROW
    description.hIcon = ::LoadIconW(description.hInstance, MAKEINTRESOURCEW(1));
    description.lpszClassName = kClassName;
    // A failed registration is not reported here; it shows when the window of that class cannot be
    // created below.
    m_class = std::make_unique<win32::WindowClass>(description);

    const int x = (::GetSystemMetrics(SM_CXSCREEN) - look::kWindowWidth) / 2;
    const int y = (::GetSystemMetrics(SM_CYSCREEN) - look::kWindowHeight) / 2;
    // Top-most from its creation; its own taskbar button, as the program's main window.
    m_window.reset(::CreateWindowExW(WS_EX_LAYERED | WS_EX_TOPMOST | WS_EX_APPWINDOW, kClassName,
                                     win32::WideFromUtf8(look::kWindowTitle).c_str(), WS_POPUP, x,
                                     y, look::kWindowWidth, look::kWindowHeight, nullptr, nullptr,
                                     description.hInstance, this));
    if (!m_window)
        throw std::runtime_error("the updater's window cannot be created");
    // This comes before FormCreate, so that the session's first posted work already has a window
    // to wake.
    m_ui.attach(m_window.get());

    setInfoText(kTextChecking);
    m_logoRunning = true;
    ::SetTimer(m_window.get(), kLogoTimer, static_cast<UINT>(m_logo.delays[m_logoFrame].count()),
               nullptr);
    FormCreate();
}

// The queue is detached only after the join, and before the window handle is released, so no later
// post can aim at a destroyed window.
T_ZulLauncher::~T_ZulLauncher()
{
    // The check's last steps may still be on their way; the window is out of sight meanwhile.
    if (m_window)
        ::ShowWindow(m_window.get(), SW_HIDE);
    m_session.join();
    m_ui.attach(nullptr);
}

void T_ZulLauncher::FormCreate()
{
    ::SetWindowPos(m_window.get(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    m_session.start();
}

// The picture is handed over first, so the window appears with its current look.
void T_ZulLauncher::show()
{
    present();
    ::ShowWindow(m_window.get(), SW_SHOWNORMAL);
}

LRESULT CALLBACK T_ZulLauncher::WindowProcedure(HWND window, UINT message, WPARAM wParam,
                                                LPARAM lParam)
{
    // The last argument of CreateWindowExW arrives here and is kept with the window, which is how
    // this static procedure finds its object later.
    if (message == WM_NCCREATE) {
        const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        ::SetWindowLongPtrW(window, GWLP_USERDATA,
                            reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
    }
    auto* self = reinterpret_cast<T_ZulLauncher*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    // Until CreateWindowExW has returned, m_window does not hold this handle, so the messages sent
    // during creation take the default path.
    if (self && self->m_window.get() == window)
        return self->onMessage(message, wParam, lParam);
    return ::DefWindowProcW(window, message, wParam, lParam);
}

LRESULT T_ZulLauncher::onMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    HWND window = m_window.get();
    switch (message) {
    case win32::WindowUiQueue::kMessage:
        m_ui.runQueued();
        return 0;
    // Win32 timers repeat until killed. The close timer is killed at its first tick, before the
    // session hears of it, and so fires once per start.
    case WM_TIMER:
        if (wParam == kLogoTimer) {
            nextLogoFrame();
        } else if (wParam == kCloseTimer) {
            ::KillTimer(window, kCloseTimer);
            m_closeTimerActive = false;
            m_session.closeTimerFired();
        }
        return 0;
    case WM_LBUTTONDOWN:
        BACKGROUNDMouseDown();
        return 0;
    case WM_CLOSE:
        // No close control; a close from the system (Alt+F4, the taskbar) ends the program
        // as the close timer would.
        leaveEventLoop();
        return 0;
    default:
        return ::DefWindowProcW(window, message, wParam, lParam);
    }
}

// The call returns only when the move has ended. Queue and timer messages are still dispatched to
// the window meanwhile, so text and logo go on changing.
void T_ZulLauncher::BACKGROUNDMouseDown()
{
    // The system moves the window as if its caption had been grabbed.
    ::ReleaseCapture();
    ::SendMessageW(m_window.get(), WM_SYSCOMMAND, SC_MOVE | HTCAPTION, 0);
}

void T_ZulLauncher::nextLogoFrame()
{
    // KillTimer does not remove a tick already in the message queue; without this test such a tick
    // would set the timer again and revive a stopped logo.
    if (!m_logoRunning)
        return;
    // Setting a timer with the same id replaces it, so each frame is shown for its own delay.
    // After the last frame the index wraps to 0.
    m_logoFrame = (m_logoFrame + 1) % logoFrameCount();
    ::SetTimer(m_window.get(), kLogoTimer, static_cast<UINT>(m_logo.delays[m_logoFrame].count()),
               nullptr);
    present();
}

void T_ZulLauncher::compose()
{
    // Starting from a clean copy matters: blending onto the previous frame would leave old logo
    // and text pixels behind.
    m_frame = m_background;
    win32::DrawOver(m_frame, m_logo.frames[m_logoFrame], look::kLogoBox.x, look::kLogoBox.y);
    const win32::Box info{look::kInfoBox.x, look::kInfoBox.y, look::kInfoBox.width,
                          look::kInfoBox.height};
    win32::PaintCoverage(m_frame, info, m_infoCoverage, look::kInfoRed,
                         look::kInfoGreen, look::kInfoBlue);
}

void T_ZulLauncher::present()
{
    compose();
    if (!m_window)
        return;
    win32::ShowLayered(m_window.get(), m_frame);
}

// The coverage is worked out once per text and reused by every logo tick until the text changes.
void T_ZulLauncher::setInfoText(const std::string& text)
{
    m_infoText = win32::WideFromUtf8(text);
    m_infoCoverage =
        win32::TextCoverage(m_infoText, look::kInfoBox.width, look::kInfoBox.height, m_font.get());
    present();
}

void T_ZulLauncher::stopLogo()
{
    m_logoRunning = false;
    ::KillTimer(m_window.get(), kLogoTimer);
}

void T_ZulLauncher::startCloseTimer(std::chrono::milliseconds delay)
{
    m_closeTimerActive = true;
    ::SetTimer(m_window.get(), kCloseTimer, static_cast<UINT>(delay.count()), nullptr);
}

// Ends the message loop of the calling thread, so it has to run on the window's thread. The window
// itself stays until the destructor.
void T_ZulLauncher::leaveEventLoop()
{
    ::PostQuitMessage(0);
}

} // namespace kelra
