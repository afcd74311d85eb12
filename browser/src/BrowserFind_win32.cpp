// Where a Windows machine keeps Edge or Chrome: the App Paths registry keys the installers
// write (machine-wide, then the user's), then the standard install folders.
#include "BrowserProcess.h"
#include "Handle_win32.h"

#include <cstdlib>
#include <kelra/browser/OffscreenBrowser.h>

namespace kelra::browser {

namespace fs = std::filesystem;

namespace {

constexpr const wchar_t* kPrograms[] = {L"msedge.exe", L"chrome.exe"};

// The default value of ...\App Paths\<program>, in both registry views (a 32-bit launcher on
// a 64-bit system sees the 32-bit view by default).
fs::path appPath(HKEY root, const wchar_t* program, REGSAM view)
{
    const std::wstring name =
        std::wstring(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\") + program;
    HKEY key = nullptr;
    if (::RegOpenKeyExW(root, name.c_str(), 0, KEY_QUERY_VALUE | view, &key) != ERROR_SUCCESS)
        return {};
    wchar_t value[MAX_PATH * 2] = {};
    DWORD size = sizeof value - sizeof(wchar_t);
    // REG_SZ, or REG_EXPAND_SZ with its variables expanded (it then counts as REG_SZ).
    const LSTATUS status =
        ::RegGetValueW(key, nullptr, nullptr, RRF_RT_REG_SZ, nullptr, value, &size);
    ::RegCloseKey(key);
    if (status != ERROR_SUCCESS)
        return {};
    std::wstring text(value);
    // Some installers write the path in quotes.
    if (text.size() >= 2 && text.front() == L'"' && text.back() == L'"')
        text = text.substr(1, text.size() - 2);
    return fs::path(text);
}

fs::path environmentFolder(const wchar_t* name)
{
    wchar_t value[MAX_PATH * 2] = {};
    const DWORD n = ::GetEnvironmentVariableW(name, value, MAX_PATH * 2);
    return n > 0 && n < MAX_PATH * 2 ? fs::path(value) : fs::path();
}

} // namespace

bool IsRunnable(const fs::path& path)
{
    std::error_code ec;
    DWORD kind = 0;
    return fs::is_regular_file(path, ec) && ::GetBinaryTypeW(path.c_str(), &kind) &&
           (kind == SCS_32BIT_BINARY || kind == SCS_64BIT_BINARY);
}

fs::path FindBrowser()
{
    for (const wchar_t* program : kPrograms) {
        for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
            for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
                const fs::path path = appPath(root, program, view);
                if (!path.empty() && IsRunnable(path))
                    return path;
            }
        }
    }
    const fs::path edge = fs::path(L"Microsoft") / L"Edge" / L"Application" / L"msedge.exe";
    const fs::path chrome = fs::path(L"Google") / L"Chrome" / L"Application" / L"chrome.exe";
    for (const fs::path& program : {edge, chrome}) {
        for (const wchar_t* folder :
             {L"ProgramFiles(x86)", L"ProgramW6432", L"ProgramFiles", L"LOCALAPPDATA"}) {
            const fs::path base = environmentFolder(folder);
            if (!base.empty() && IsRunnable(base / program))
                return base / program;
        }
    }
    return {};
}

std::string BrowserSearchText()
{
    return "no Chromium-family browser found (Edge or Chrome: the App Paths registry keys, "
           "Program Files, the local application data folder); set BrowserPath";
}

} // namespace kelra::browser
