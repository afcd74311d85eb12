// What a Linux-side suite cannot see of the Windows programs it runs under wine: their
// windows as Windows has them (class, title, shown, minimised, place) and their processes,
// printed one per line in UTF-8; and a close request to a window, as a user's click on its
// close button would make.
//   kelra_window_probe windows        class|title|process|visible|iconic|x|y|width|height|answers
//                                     (answers: its thread took a message within a second)
//   kelra_window_probe processes      process|parent|executable
//   kelra_window_probe close CLASS    WM_CLOSE to every top-level window of that class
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
    std::printf("%s|%s|%lu|%d|%d|%ld|%ld|%ld|%ld|%d\n", utf8(className(window)).c_str(),
                utf8(title).c_str(), process, IsWindowVisible(window) ? 1 : 0,
                IsIconic(window) ? 1 : 0, r.left, r.top, r.right - r.left, r.bottom - r.top,
                answers ? 1 : 0);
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
    std::fputs("usage: kelra_window_probe windows | processes | close CLASS\n", stderr);
    return 2;
}
