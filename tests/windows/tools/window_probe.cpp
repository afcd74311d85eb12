// What a Linux-side suite cannot see of the Windows programs it runs under wine: their
// windows as Windows has them (class, title, shown, minimised, place, owner) and their
// processes, printed one per line in UTF-8; and what a user does to them: a click on a close
// box or a check box, a drag with the mouse.
//   kelra_window_probe windows        class|title|process|visible|iconic|x|y|width|height|answers|
//                                     enabled|owner's class
//                                     (answers: its thread took a message within a second)
//   kelra_window_probe processes      process|parent|executable
//   kelra_window_probe close CLASS    WM_CLOSE to every top-level window of that class
//   kelra_window_probe click TITLE ID a click on the control ID (at any depth) of the top-level
//                                     window titled TITLE
//   kelra_window_probe drag CLASS X Y DX DY
//                                     the left button pressed at (X, Y) of the shown window of
//                                     that class, the mouse moved by (DX, DY), released
//   kelra_window_probe open-command SCHEME [COMMAND]
//                                     prints the shell's open command for the scheme; sets it
//                                     first when COMMAND is given
//   kelra_window_probe log-pixels [DPI]
//                                     prints the display's DPI setting of the user (0: none,
//                                     96 is meant); sets it first when DPI is given (0 removes
//                                     it). Programs started afterwards take it.
#include <windows.h>
// After <windows.h>.
#include <tlhelp32.h>

#include <cstdio>
#include <string>

namespace {

std::string utf8(const std::wstring& text)
{
    if (text.empty())
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
    return out;
}

std::wstring className(HWND window)
{
    wchar_t name[256]{};
    GetClassNameW(window, name, 256);
    return name;
}

BOOL CALLBACK printWindow(HWND window, LPARAM)
{
    wchar_t title[512]{};
    GetWindowTextW(window, title, 512);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    RECT r{};
    GetWindowRect(window, &r);
    DWORD_PTR result = 0;
    const bool answers = SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK,
                                             1000, &result) != 0;
    const HWND owner = GetWindow(window, GW_OWNER);
    std::printf("%s|%s|%lu|%d|%d|%ld|%ld|%ld|%ld|%d|%d|%s\n", utf8(className(window)).c_str(),
                utf8(title).c_str(), process, IsWindowVisible(window) ? 1 : 0,
                IsIconic(window) ? 1 : 0, r.left, r.top, r.right - r.left, r.bottom - r.top,
                answers ? 1 : 0, IsWindowEnabled(window) ? 1 : 0,
                owner ? utf8(className(owner)).c_str() : "");
    return TRUE;
}

struct CloseRequest
{
    std::wstring className;
    int closed = 0;
};

BOOL CALLBACK closeWindow(HWND window, LPARAM data)
{
    auto* request = reinterpret_cast<CloseRequest*>(data);
    if (className(window) == request->className && PostMessageW(window, WM_CLOSE, 0, 0))
        ++request->closed;
    return TRUE;
}

struct Shown
{
    std::wstring className;
    HWND window = nullptr;
};

BOOL CALLBACK findShown(HWND window, LPARAM data)
{
    auto* found = reinterpret_cast<Shown*>(data);
    if (className(window) != found->className || !IsWindowVisible(window))
        return TRUE;
    found->window = window;
    return FALSE;
}

struct ControlSearch
{
    int id;
    HWND found = nullptr;
};

BOOL CALLBACK findControl(HWND child, LPARAM data)
{
    auto* search = reinterpret_cast<ControlSearch*>(data);
    if (GetDlgCtrlID(child) != search->id)
        return TRUE;
    search->found = child;
    return FALSE;
}

int click(const std::wstring& title, int id)
{
    const HWND top = FindWindowW(nullptr, title.c_str());
    if (!top)
        return 1;
    ControlSearch search{id};
    EnumChildWindows(top, &findControl, reinterpret_cast<LPARAM>(&search));
    return search.found && PostMessageW(search.found, BM_CLICK, 0, 0) ? 0 : 1;
}

void mouse(DWORD flags, int x, int y)
{
    // Absolute positions are in 65536ths of the primary screen.
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dx = MulDiv(x, 65536, GetSystemMetrics(SM_CXSCREEN)) + 1;
    input.mi.dy = MulDiv(y, 65536, GetSystemMetrics(SM_CYSCREEN)) + 1;
    input.mi.dwFlags = flags | MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    SendInput(1, &input, sizeof input);
    Sleep(30);
}

int drag(const std::wstring& windowClass, int x, int y, int dx, int dy)
{
    Shown found{windowClass};
    EnumWindows(&findShown, reinterpret_cast<LPARAM>(&found));
    if (!found.window)
        return 1;
    RECT r{};
    GetWindowRect(found.window, &r);
    const int fromX = r.left + x;
    const int fromY = r.top + y;
    mouse(0, fromX, fromY);
    mouse(MOUSEEVENTF_LEFTDOWN, fromX, fromY);
    constexpr int kSteps = 10;
    for (int i = 1; i <= kSteps; ++i)
        mouse(0, fromX + dx * i / kSteps, fromY + dy * i / kSteps);
    mouse(MOUSEEVENTF_LEFTUP, fromX + dx, fromY + dy);
    return 0;
}

int openCommand(const std::wstring& scheme, const wchar_t* command)
{
    const std::wstring key = L"Software\\Classes\\" + scheme + L"\\shell\\open\\command";
    if (command &&
        RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), nullptr, REG_SZ, command,
                        static_cast<DWORD>((wcslen(command) + 1) * sizeof(wchar_t))) != ERROR_SUCCESS)
        return 1;
    wchar_t value[1024]{};
    DWORD size = sizeof value;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, value,
                     &size) != ERROR_SUCCESS)
        return 1;
    std::printf("%s\n", utf8(value).c_str());
    return 0;
}

int logPixels(const wchar_t* dpi)
{
    constexpr const wchar_t* kKey = L"Control Panel\\Desktop";
    if (dpi) {
        const DWORD value = static_cast<DWORD>(_wtoi(dpi));
        const LSTATUS set =
            value == 0 ? RegDeleteKeyValueW(HKEY_CURRENT_USER, kKey, L"LogPixels")
                       : RegSetKeyValueW(HKEY_CURRENT_USER, kKey, L"LogPixels", REG_DWORD, &value,
                                         sizeof value);
        if (set != ERROR_SUCCESS && set != ERROR_FILE_NOT_FOUND)
            return 1;
    }
    DWORD value = 0;
    DWORD size = sizeof value;
    if (RegGetValueW(HKEY_CURRENT_USER, kKey, L"LogPixels", RRF_RT_REG_DWORD, nullptr, &value,
                     &size) != ERROR_SUCCESS)
        value = 0;
    std::printf("%lu\n", value);
    return 0;
}

int printProcesses()
{
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 1;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry))
        std::printf("%lu|%lu|%s\n", entry.th32ProcessID, entry.th32ParentProcessID,
                    utf8(entry.szExeFile).c_str());
    CloseHandle(snapshot);
    return 0;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    const std::wstring command = argc > 1 ? argv[1] : L"";
    if (command == L"windows") {
        EnumWindows(&printWindow, 0);
        return 0;
    }
    if (command == L"processes")
        return printProcesses();
    if (command == L"close" && argc > 2) {
        CloseRequest request{argv[2]};
        EnumWindows(&closeWindow, reinterpret_cast<LPARAM>(&request));
        std::printf("closed %d\n", request.closed);
        return request.closed > 0 ? 0 : 1;
    }
    if (command == L"click" && argc > 3)
        return click(argv[2], _wtoi(argv[3]));
    if (command == L"drag" && argc > 6)
        return drag(argv[2], _wtoi(argv[3]), _wtoi(argv[4]), _wtoi(argv[5]), _wtoi(argv[6]));
    if (command == L"open-command" && argc > 2)
        return openCommand(argv[2], argc > 3 ? argv[3] : nullptr);
    if (command == L"log-pixels")
        return logPixels(argc > 2 ? argv[2] : nullptr);
    std::fputs("usage: kelra_window_probe windows | processes | close CLASS | click TITLE ID |"
               " drag CLASS X Y DX DY | open-command SCHEME [COMMAND] | log-pixels [DPI]\n",
               stderr);
    return 2;
}
