#pragma once
// TGAMELAUNCHER's window on Windows: the borderless skin keyed on the button-face colour (its
// transparent pixels, and any page pixel of exactly that colour, are neither drawn nor hit),
// the page image inside it painted by dirty rectangles, and the player's mouse input handed
// to the page. The skin's areas, the copy, the input mapping and the drag are the front end's
// (kelra/launcher/front); this window only turns messages into those calls and puts pixels up.

#include <windows.h>

#include <functional>
#include <kelra/launcher/front/Input.h>
#include <kelra/launcher/front/PageHost.h>
#include <kelra/launcher/front/PageImage.h>
#include <kelra/launcher/front/SkinMask.h>
#include <kelra/winui/WinHandles.h>
#include <memory>
#include <vector>

namespace kelra::winui {

class LauncherWindow
{
public:
    // Created hidden. COM must be initialised on the thread (the skin is decoded with the
    // imaging component). Throws std::runtime_error when the skin or the window fails.
    LauncherWindow();
    ~LauncherWindow();
    LauncherWindow(const LauncherWindow&) = delete;
    LauncherWindow& operator=(const LauncherWindow&) = delete;

    void setHost(launcher::PageHost* host);
    // The window was closed (its close, Alt+F4, the taskbar): the application ends.
    void setOnClose(std::function<void()> onClose) { m_onClose = std::move(onClose); }

    // FormShow's part: shown with no size, behind the splash.
    void showHidden();
    // ShowRealSize's part: 1202 by 703 at the primary screen's centre. A launcher the player
    // minimised stays minimised.
    void showRealSize();
    void minimize();

    // chrmosrPaint and chrmosrCursorChange.
    void chrmosrPaint(const std::uint8_t* bgra, int width, int height,
                      const std::vector<browser::Rect>& dirtyRects);
    void chrmosrCursorChange(browser::CursorType type);

    HWND handle() const { return m_window.get(); }
    const launcher::PageImage& pageImage() const { return m_page; }
    launcher::PointerShape cursor() const { return m_cursor; }
    COLORREF keyColour() const { return m_key; }

private:
    static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT onMessage(UINT message, WPARAM wParam, LPARAM lParam);
    bool onMouse(UINT message, WPARAM wParam, LPARAM lParam);
    void onPaint();
    void putPage(HDC dc, const browser::Rect& rect);
    browser::MouseEvent pageEvent(int clientX, int clientY, WPARAM keys) const;
    void Image1MouseDown();

    launcher::SkinMask m_skin;
    std::vector<std::uint32_t> m_skinPixels; // the skin over the key colour
    COLORREF m_key = 0;
    launcher::PageImage m_page;
    launcher::PageDrag m_drag;
    launcher::PointerShape m_cursor = launcher::PointerShape::Arrow;
    launcher::PageHost* m_host = nullptr;
    bool m_tracking = false;
    std::function<void()> m_onClose;
    std::unique_ptr<win32::WindowClass> m_class;
    win32::UniqueWindow m_window;
};

// AppEventsMessage: every character message the thread takes from its queue, for any of the
// application's windows (the options dialog's included), goes to the page as text; the
// message is still delivered. Surrogate pairs arrive as two messages and go as one character.
class CharacterHook
{
public:
    explicit CharacterHook(std::function<void(const std::string& utf8)> send);
    ~CharacterHook();
    CharacterHook(const CharacterHook&) = delete;
    CharacterHook& operator=(const CharacterHook&) = delete;

private:
    static LRESULT CALLBACK HookProcedure(int code, WPARAM wParam, LPARAM lParam);

    std::function<void(const std::string&)> m_send;
    launcher::TypedCharacters m_typed;
    HHOOK m_hook = nullptr;
};

} // namespace kelra::winui
