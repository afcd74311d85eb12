/*
 * Runs the launcher's window, a picture with see-through parts and a browser page set into it, and
 * passes mouse input on to the page's host. Images from the browser engine arrive in chrmosrPaint,
 * are copied into m_page and drawn at once; onPaint later redraws from that same copy. Window
 * messages go through WindowProcedure to onMessage, which offers them to onMouse first, and m_skin
 * tells which area a point lies in. The host may be absent, so it is checked before each use.
 * CharacterHook works apart from the window: it watches the thread's message queue and hands typed
 * text to a callback.
 */
#include "kelra/winui/LauncherWindow.h"

#include "kelra/winui/Text.h"

#include <kelra/winui/Pictures.h>
#include <algorithm>
#include <stdexcept>
#include <windowsx.h>

namespace kelra::winui {

namespace {

using namespace launcher;

constexpr const wchar_t* kClassName = L"TGAMELAUNCHER";

// Straight-alpha B, G, R, A bytes of a premultiplied picture.
std::vector<std::uint8_t> Straight(const win32::Picture& picture)
{
    std::vector<std::uint8_t> bgra(picture.pixels.size() * 4);
    for (std::size_t i = 0; i < picture.pixels.size(); ++i) {
        const std::uint32_t p = picture.pixels[i];
        const std::uint32_t alpha = p >> 24;
        // Divides the colour by its alpha, rounded to nearest: value 64 at alpha 128 gives (64 *
        // 255 + 64) / 128 = 128. Alpha 0 yields 0 instead of a division by zero, and min keeps a
        // value larger than its alpha from wrapping round in the byte.
        const auto unmultiply = [alpha](std::uint32_t value) {
            return static_cast<std::uint8_t>(alpha ? std::min<std::uint32_t>(255, (value * 255 + alpha / 2) / alpha) : 0);
        };
        bgra[i * 4] = unmultiply(p & 0xFF);
        bgra[i * 4 + 1] = unmultiply((p >> 8) & 0xFF);
        bgra[i * 4 + 2] = unmultiply((p >> 16) & 0xFF);
        bgra[i * 4 + 3] = static_cast<std::uint8_t>(alpha);
    }
    return bgra;
}

BITMAPINFO TopDown(int width, int height)
{
    BITMAPINFO format{};
    format.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    format.bmiHeader.biWidth = width;
    // A negative height means the first row in memory is the top one. With a positive height the
    // picture would come out upside down.
    format.bmiHeader.biHeight = -height;
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    return format;
}

// Gives the resource id of a stock cursor, to be loaded with a null instance. A null result means
// that no pointer is to be shown.
const wchar_t* SystemCursor(PointerShape shape)
{
    switch (shape) {
    case PointerShape::Cross: return MAKEINTRESOURCEW(32515);
    case PointerShape::Hand: return MAKEINTRESOURCEW(32649);
    case PointerShape::IBeam: return MAKEINTRESOURCEW(32513);
    case PointerShape::Wait: return MAKEINTRESOURCEW(32514);
    case PointerShape::Help: return MAKEINTRESOURCEW(32651);
    case PointerShape::SizeWestEast: return MAKEINTRESOURCEW(32644);
    case PointerShape::SizeNorthSouth: return MAKEINTRESOURCEW(32645);
    case PointerShape::SizeNorthEastSouthWest: return MAKEINTRESOURCEW(32643);
    case PointerShape::SizeNorthWestSouthEast: return MAKEINTRESOURCEW(32642);
    // The system has no split cursors; the sizing arrows of the same direction stand in.
    case PointerShape::ColumnSplit: return MAKEINTRESOURCEW(32644);
    case PointerShape::RowSplit: return MAKEINTRESOURCEW(32645);
    case PointerShape::SizeAll: return MAKEINTRESOURCEW(32646);
    case PointerShape::AppStarting: return MAKEINTRESOURCEW(32650);
    case PointerShape::Forbidden: return MAKEINTRESOURCEW(32648);
    case PointerShape::Hidden: return nullptr;
    case PointerShape::Arrow: break;
    }
    // Also reached by a value that has no case above.
    return MAKEINTRESOURCEW(32512);
}

// The system passes no user pointer to a hook procedure, so HookProcedure finds its object here.
CharacterHook* g_hook = nullptr; // the thread's one hook

} // namespace

// Order matters here: the skin is decoded and checked, then the class is registered, then the
// window is created from it. Any failure throws, so a constructed object has a window. The window
// is not shown yet.
LauncherWindow::LauncherWindow()
{
    const win32::Picture skin = win32::DecodePicture(win32::ResourceBytes(L"LAUNCHER_SKIN"));
    // onPaint draws m_skinPixels with these constants as its size, so a skin of another size would
    // be read wrongly.
    if (skin.width != kSkinWidth || skin.height != kSkinHeight)
        throw std::runtime_error("the launcher's skin has the wrong size");
    m_skin = SkinMask(skin.width, skin.height, Straight(skin));
    // Read once and used twice, to fill the see-through parts of the skin and as the window's
    // colour key. Both must be the same value, or those parts would show up as a solid colour.
    m_key = ::GetSysColor(COLOR_BTNFACE);
    m_skinPixels = m_skin.overKey({GetRValue(m_key), GetGValue(m_key), GetBValue(m_key)});
    m_page.resize(kPageWidth, kPageHeight);

    WNDCLASSEXW description{};
    description.cbSize = sizeof(description);
    description.lpfnWndProc = &LauncherWindow::WindowProcedure;
    description.hInstance = ::GetModuleHandleW(nullptr);
    description.hCursor = nullptr; // WM_SETCURSOR decides
    description.hIcon = ::LoadIconW(description.hInstance, MAKEINTRESOURCEW(1));
    description.hbrBackground = ::GetSysColorBrush(COLOR_BTNFACE);
    description.lpszClassName = kClassName;
    m_class = std::make_unique<win32::WindowClass>(description);
    // The last argument comes back in WM_NCCREATE, where WindowProcedure stores it. A layered
    // window does not become visible until its attributes are set, which happens below.
    m_window.reset(::CreateWindowExW(WS_EX_LAYERED | WS_EX_APPWINDOW, kClassName,
                                     Wide(kApplicationTitle).c_str(), WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX,
                                     0, 0, kSkinWidth, kSkinHeight, nullptr, nullptr,
                                     description.hInstance, this));
    if (!m_window)
        throw std::runtime_error("the launcher's window cannot be created");
    // Every pixel of exactly the button-face colour lets the desktop and its clicks through.
    ::SetLayeredWindowAttributes(m_window.get(), m_key, 255, LWA_COLORKEY);
}

LauncherWindow::~LauncherWindow() = default;

// Keeps a plain pointer without owning it, so the host has to stay alive until it is replaced.
// Null detaches it, after which page input is dropped.
void LauncherWindow::setHost(PageHost* host)
{
    m_host = host;
    if (m_host) {
        // PaintBoxResize: the page renders at the view's size and has the focus.
        m_host->wasResized(kPageWidth, kPageHeight);
        m_host->sendFocusEvent(true);
    }
}

// Counts as shown for the system but has a size of 0 by 0, so nothing is seen. SW_SHOWNA leaves
// the active window alone. showRealSize later gives it its size and place.
void LauncherWindow::showHidden()
{
    ::SetWindowPos(m_window.get(), nullptr, 0, 0, 0, 0, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
    ::ShowWindow(m_window.get(), SW_SHOWNA);
}

void LauncherWindow::showRealSize()
{
    const Point at = CentredOrigin(::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN),
                                   kSkinWidth, kSkinHeight);
    HWND window = m_window.get();
    // A minimised window is not brought up: only its restore position is changed, and the show
    // state read by GetWindowPlacement goes back unaltered.
    if (::IsIconic(window)) {
        // Placed for when the player restores it; it stays on the taskbar meanwhile.
        WINDOWPLACEMENT place{};
        place.length = sizeof place;
        ::GetWindowPlacement(window, &place);
        place.rcNormalPosition = {at.x, at.y, at.x + kSkinWidth, at.y + kSkinHeight};
        ::SetWindowPlacement(window, &place);
        return;
    }
    ::SetWindowPos(window, HWND_TOP, at.x, at.y, kSkinWidth, kSkinHeight, SWP_SHOWWINDOW);
    ::SetForegroundWindow(window);
    ::InvalidateRect(window, nullptr, FALSE);
}

void LauncherWindow::minimize()
{
    ::ShowWindow(m_window.get(), SW_MINIMIZE);
}

// Draws directly instead of invalidating, so new page content does not wait for a WM_PAINT. The
// engine's buffer is only read by the copy into m_page; all drawing uses that copy.
void LauncherWindow::chrmosrPaint(const std::uint8_t* bgra, int width, int height,
                                  const std::vector<browser::Rect>& dirtyRects)
{
    const auto copied = m_page.paint(bgra, width, height, dirtyRects);
    // Nothing was copied, or there is no window to draw on. The copy itself has been made by then,
    // so a later onPaint still shows it.
    if (copied.empty() || !m_window)
        return;
    HDC dc = ::GetDC(m_window.get());
    for (const auto& rect : copied)
        putPage(dc, rect); // each one as soon as it is copied
    ::ReleaseDC(m_window.get(), dc);
}

void LauncherWindow::putPage(HDC dc, const browser::Rect& rect)
{
    // The rows of the rectangle as a DIB of their own: no question which way up the source
    // coordinates count.
    const BITMAPINFO format = TopDown(m_page.width(), rect.height);
    // Skips to the first row needed. For a rectangle at 10, 100 of 50 by 20 the source is a
    // picture of 20 rows that begins at page row 100, read from x 10 and y 0. It stays as wide as
    // the page so that the row length is right. The cast makes the multiplication run in size_t.
    const std::uint8_t* rows = m_page.bits() + static_cast<std::size_t>(rect.y) * m_page.bytesPerLine();
    ::SetDIBitsToDevice(dc, kPageBox.x + rect.x, kPageBox.y + rect.y, static_cast<DWORD>(rect.width),
                        static_cast<DWORD>(rect.height), rect.x, 0, 0, static_cast<UINT>(rect.height),
                        rows, &format, DIB_RGB_COLORS);
}

// Windows asks for a cursor only when the mouse moves. A page can change it under a resting
// pointer, so the question is sent by hand.
void LauncherWindow::chrmosrCursorChange(browser::CursorType type)
{
    m_cursor = PointerShapeFor(type);
    POINT pointer{};
    ::GetCursorPos(&pointer);
    // Only while the pointer is over this window; otherwise the cursor of another window would be
    // changed.
    if (::WindowFromPoint(pointer) == m_window.get())
        ::SendMessageW(m_window.get(), WM_SETCURSOR, reinterpret_cast<WPARAM>(m_window.get()),
                       MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
}

// Draws the skin first and the page over it. BeginPaint also marks the area as up to date; without
// it WM_PAINT would keep coming.
void LauncherWindow::onPaint()
{
    PAINTSTRUCT paint;
    HDC dc = ::BeginPaint(m_window.get(), &paint);
    const BITMAPINFO skin = TopDown(kSkinWidth, kSkinHeight);
    ::SetDIBitsToDevice(dc, 0, 0, kSkinWidth, kSkinHeight, 0, 0, 0, kSkinHeight,
                        m_skinPixels.data(), &skin, DIB_RGB_COLORS);
    // The page repaints from its last image, without asking the engine.
    putPage(dc, {0, 0, m_page.width(), m_page.height()});
    ::EndPaint(m_window.get(), &paint);
}

LRESULT CALLBACK LauncherWindow::WindowProcedure(HWND window, UINT message, WPARAM wParam,
                                                 LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        ::SetWindowLongPtrW(window, GWLP_USERDATA,
                            reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
    }
    auto* self = reinterpret_cast<LauncherWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    // While CreateWindowExW is still running, m_window does not hold the handle yet. Those early
    // messages, WM_NCCREATE among them, go to the default procedure.
    if (self && self->m_window.get() == window)
        return self->onMessage(message, wParam, lParam);
    return ::DefWindowProcW(window, message, wParam, lParam);
}

LRESULT LauncherWindow::onMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    HWND window = m_window.get();
    if (onMouse(message, wParam, lParam))
        return 0;
    switch (message) {
    case WM_PAINT:
        onPaint();
        return 0;
    // Claims the background is already erased. onPaint covers the window anyway, and erasing
    // before it would flicker.
    case WM_ERASEBKGND:
        return 1;
    case WM_SETCURSOR: {
        // Over anything but the client area the default procedure chooses the cursor.
        if (LOWORD(lParam) != HTCLIENT)
            break;
        POINT pointer{};
        ::GetCursorPos(&pointer);
        ::ScreenToClient(window, &pointer);
        const bool onPage = m_skin.areaAt(pointer.x, pointer.y) == SkinArea::Page;
        // The page's cursor applies only above the page; the skin around it keeps the arrow.
        const wchar_t* shape = SystemCursor(onPage ? m_cursor : PointerShape::Arrow);
        ::SetCursor(shape ? ::LoadCursorW(nullptr, shape) : nullptr);
        return TRUE;
    }
    // Not passed on, because the default procedure would destroy the window. The callback decides
    // what closing means.
    case WM_CLOSE:
        if (m_onClose)
            m_onClose();
        return 0;
    default:
        break;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

// Converts a client position to page coordinates: 5 pixels right of kPageBox.x becomes x 5. The
// result can be negative or beyond the page while the mouse is captured.
browser::MouseEvent LauncherWindow::pageEvent(int clientX, int clientY, WPARAM keys) const
{
    HeldInput held;
    held.shift = (keys & MK_SHIFT) != 0;
    held.control = (keys & MK_CONTROL) != 0;
    // The key flags of a mouse message have no bit for Alt, so the keyboard state is asked.
    held.alt = ::GetKeyState(VK_MENU) < 0;
    held.left = (keys & MK_LBUTTON) != 0;
    held.middle = (keys & MK_MBUTTON) != 0;
    held.right = (keys & MK_RBUTTON) != 0;
    browser::MouseEvent event;
    event.x = clientX - kPageBox.x;
    event.y = clientY - kPageBox.y;
    event.modifiers = GetModifiers(held);
    return event;
}

// Returns true for a message that is dealt with, even if it was only swallowed; onMessage then
// does nothing more. Presses and releases leave the switch by break and are handled below it, the
// other mouse messages inside it.
bool LauncherWindow::onMouse(UINT message, WPARAM wParam, LPARAM lParam)
{
    HWND window = m_window.get();
    // Taken as signed values, since a captured pointer left of or above the window has negative
    // coordinates; -1 would otherwise read as 65535.
    const int x = GET_X_LPARAM(lParam);
    const int y = GET_Y_LPARAM(lParam);
    const bool captured = ::GetCapture() == window;
    PointerButton button = PointerButton::Other;
    bool up = false;
    switch (message) {
    case WM_LBUTTONDOWN: button = PointerButton::Left; break;
    case WM_MBUTTONDOWN: button = PointerButton::Middle; break;
    case WM_RBUTTONDOWN: button = PointerButton::Right; break;
    case WM_LBUTTONUP: button = PointerButton::Left; up = true; break;
    case WM_MBUTTONUP: button = PointerButton::Middle; up = true; break;
    case WM_RBUTTONUP: button = PointerButton::Right; up = true; break;
    case WM_MOUSEMOVE: {
        const bool onPage = m_skin.areaAt(x, y) == SkinArea::Page;
        // During a capture the page still hears of moves outside it, with the last argument
        // telling that the pointer has left.
        if (m_host && (onPage || captured))
            m_host->sendMouseMoveEvent(pageEvent(x, y, wParam), !onPage);
        // One request yields one WM_MOUSELEAVE, so it is made again on the first move over the
        // page after each leave.
        if (onPage && !m_tracking) {
            TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, window, 0};
            m_tracking = ::TrackMouseEvent(&track) != FALSE;
        }
        // The button is checked as well, in case the drag is still active after the button went up
        // unnoticed. Screen coordinates are used because client coordinates shift along with the
        // window being moved.
        if (m_drag.active() && (wParam & MK_LBUTTON)) {
            POINT pointer{x, y};
            ::ClientToScreen(window, &pointer);
            const Point to = m_drag.windowFor({pointer.x, pointer.y});
            ::SetWindowPos(window, nullptr, to.x, to.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
        return true;
    }
    case WM_MOUSELEAVE:
        m_tracking = false;
        // WM_MOUSELEAVE carries no position, so the pointer is asked. During a drag the leave is
        // not reported to the page.
        if (m_host && !m_drag.active()) {
            POINT pointer{};
            ::GetCursorPos(&pointer);
            ::ScreenToClient(window, &pointer);
            WPARAM keys = 0;
            m_host->sendMouseMoveEvent(pageEvent(pointer.x, pointer.y, keys), true);
        }
        return true;
    case WM_MOUSEWHEEL: {
        POINT pointer{x, y}; // the pointer's position on the screen
        ::ScreenToClient(window, &pointer);
        if (m_host)
            m_host->sendMouseWheelEvent(pageEvent(pointer.x, pointer.y, GET_KEYSTATE_WPARAM(wParam)),
                                        0, GET_WHEEL_DELTA_WPARAM(wParam));
        return true;
    }
    default:
        return false;
    }

    // A press. On the skin the left button moves the window and the others are swallowed; anywhere
    // else outside the page the press is ignored.
    if (!up) {
        const SkinArea area = m_skin.areaAt(x, y);
        if (area == SkinArea::Skin) {
            if (button == PointerButton::Left)
                Image1MouseDown();
            return true;
        }
        if (area != SkinArea::Page)
            return true;
        ::SetFocus(window);
        ::SetCapture(window);
        // The false marks a press; the release below passes true in its place. Buttons the page
        // has no equivalent for are not sent.
        if (m_host)
            if (const auto pageButton = GetMouseButton(button))
                m_host->sendMouseClickEvent(pageEvent(x, y, wParam), *pageButton, false, 1);
        // Remembers where pointer and window stood, both in screen coordinates, so that later
        // moves can work out the window's new place. The page has received the click as well.
        if (button == PointerButton::Left) {
            POINT pointer{x, y};
            ::ClientToScreen(window, &pointer);
            RECT place{};
            ::GetWindowRect(window, &place);
            m_drag.begin({pointer.x, pointer.y}, {place.left, place.top});
        }
        return true;
    }
    // A release that belongs to no press on the page. With the capture held it goes through even
    // outside the page, so the page is not left with a button down.
    if (!captured && m_skin.areaAt(x, y) != SkinArea::Page)
        return true;
    if (m_host)
        if (const auto pageButton = GetMouseButton(button))
            m_host->sendMouseClickEvent(pageEvent(x, y, wParam), *pageButton, true, 1);
    if (button == PointerButton::Left)
        m_drag.end();
    // The flags show the buttons still held after this release. With left and right down, letting
    // go of the left keeps the capture until the right is up too.
    if (!(wParam & (MK_LBUTTON | MK_MBUTTON | MK_RBUTTON)))
        ::ReleaseCapture();
    return true;
}

// Gives the press to the system as if it had hit a title bar, and the system then moves the window
// itself. The capture is released first because that move needs the mouse for itself.
void LauncherWindow::Image1MouseDown()
{
    ::ReleaseCapture();
    ::SendMessageW(m_window.get(), WM_SYSCOMMAND, SC_MOVE | HTCAPTION, 0);
}

CharacterHook::CharacterHook(std::function<void(const std::string&)> send) : m_send(std::move(send))
{
    g_hook = this;
    // Bound to the calling thread only, so the object must be created on the thread whose typing
    // it is to see. No module is named because the procedure is in this process.
    m_hook = ::SetWindowsHookExW(WH_GETMESSAGE, &CharacterHook::HookProcedure, nullptr,
                                 ::GetCurrentThreadId());
}

CharacterHook::~CharacterHook()
{
    if (m_hook)
        ::UnhookWindowsHookEx(m_hook);
    // Cleared only if it still points here, so a hook created later is not cut off by the end of
    // an earlier one.
    if (g_hook == this)
        g_hook = nullptr;
}

LRESULT CALLBACK CharacterHook::HookProcedure(int code, WPARAM wParam, LPARAM lParam)
{
    // Only messages taken off the queue: a look without removing would count them twice.
    if (code == HC_ACTION && wParam == PM_REMOVE && g_hook) {
        const auto* message = reinterpret_cast<const MSG*>(lParam);
        if (message->message == WM_CHAR && g_hook->m_send) {
            // Each WM_CHAR brings one UTF-16 unit, so a character above U+FFFF comes in two
            // messages. An empty result sends nothing.
            const std::string text = g_hook->m_typed.take(static_cast<char16_t>(message->wParam));
            if (!text.empty())
                g_hook->m_send(text);
        }
    }
    // Passed on in every case, so other hooks and the window still get the message.
    return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

} // namespace kelra::winui
