/*
 * Shows the demo window with plain Win32 controls and runs its message loop on the calling thread.
 * RunClientWindow creates the window and its children, then dispatches messages to windowProc
 * until the window is destroyed. The Quit button and the close timer both end in DestroyWindow,
 * whose WM_DESTROY posts the quit message that stops the loop.
 */
#include "ClientWindow_win32.h"

#include <string>

namespace kelra::client {

namespace {

constexpr int kQuit = 1;
constexpr UINT_PTR kCloseTimer = 1;

// Converts UTF-8 in two calls: the first, without a buffer, returns the number of UTF-16 units,
// the second fills the string. The length is passed explicitly, so no terminator is counted. Empty
// text or a failed conversion gives an empty string.
std::wstring wide(const std::string& text)
{
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

// The options as "KEY  VALUE" lines; an empty text when the file cannot be read.
std::wstring optionsText(const std::filesystem::path& configFile, bool& readable)
{
    std::wstring text;
    try {
        for (const auto& [key, value] : ReadGameConfig(configFile))
            text += wide(key) + L"\t" + wide(value) + L"\r\n";
        // Set only after the whole file was taken in. A readable file without options also gives
        // an empty text, so callers must go by this flag and not by the text.
        readable = true;
    } catch (const std::exception&) {
        readable = false;
    }
    return text;
}

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_COMMAND:
        // For a control, the low word of wParam is its id; the high word holds the notification
        // code, which is not looked at.
        if (LOWORD(wParam) == kQuit)
            DestroyWindow(window);
        return 0;
    case WM_TIMER:
        if (wParam == kCloseTimer)
            DestroyWindow(window);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        // The title bar's close box is handled here: the default for WM_CLOSE destroys the window,
        // so it reaches WM_DESTROY like Quit does.
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

void addChild(HWND parent, const wchar_t* kind, const std::wstring& text, DWORD style, int x,
              int y, int width, int height, int id = 0)
{
    // For a child window the menu parameter carries the control id, which comes back in
    // WM_COMMAND. Labels keep the default 0, which differs from kQuit.
    HWND child = CreateWindowExW(0, kind, text.c_str(), WS_CHILD | WS_VISIBLE | style, x, y, width,
                                 height, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                 nullptr, nullptr);
    // Without this the control would draw in the old system font. The font is a stock object, so
    // nobody has to delete it.
    SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)),
                 TRUE);
}

} // namespace

int RunClientWindow(HINSTANCE instance, int show, const LaunchCheck& check,
                    const std::filesystem::path& configFile, UINT closeAfterMs)
{
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)); // IDC_ARROW
    // A system colour can stand in for a brush here, but Windows expects its index plus one.
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = L"Kelra2ClientWindow";
    RegisterClassW(&windowClass);
    HWND window = CreateWindowExW(0, windowClass.lpszClassName, wide(kWindowTitle).c_str(),
                                  WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 520, 520,
                                  nullptr, nullptr, instance, nullptr);
    if (!window)
        return 1;
    const std::wstring path = configFile.wstring();
    addChild(window, L"STATIC", L"Vardo2", 0, 12, 12, 480, 20);
    addChild(window, L"STATIC", L"Demo game client, started by the launcher.", 0, 12, 36, 480, 20);
    addChild(window, L"STATIC",
             check.logging ? L"Logging: on (--enablelog)" : L"Logging: off", 0, 12, 60, 480, 20);
    bool readable = false;
    const std::wstring options = optionsText(configFile, readable);
    if (readable) {
        addChild(window, L"STATIC", L"Options read from " + path + L":", 0, 12, 84, 480, 20);
        addChild(window, L"EDIT", options,
                 WS_BORDER | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL, 12, 108, 480,
                 320);
    } else {
        addChild(window, L"STATIC", L"No game options: " + path + L" cannot be read.", 0, 12, 84,
                 480, 40);
    }
    addChild(window, L"BUTTON", L"Quit", BS_PUSHBUTTON, 412, 440, 80, 26, kQuit);
    // With no callback given, the timer arrives as WM_TIMER in windowProc, with kCloseTimer in
    // wParam. Zero leaves the window open until the user closes it.
    if (closeAfterMs > 0)
        SetTimer(window, kCloseTimer, closeAfterMs, nullptr);
    ShowWindow(window, show);
    UpdateWindow(window);
    MSG message;
    // GetMessageW returns 0 for the quit message and -1 on an error, so testing for more than 0
    // ends the loop in both cases.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}

} // namespace kelra::client
