// kelra2client.exe: the demo game client started by the launcher, as a plain Win32 window.
#include "ClientWindow_win32.h"
#include "kelra/client/GameClient.h"
#include "kelra/common/ExePath.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include <windows.h>
// After <windows.h>.
#include <shellapi.h>

namespace {

std::string utf8(const wchar_t* text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return {};
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    out.pop_back();
    return out;
}

// The arguments after the program's name, as the C runtime would split the command line.
std::vector<std::string> arguments()
{
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 1; argv && i < count; ++i)
        args.push_back(utf8(argv[i]));
    if (argv)
        LocalFree(argv);
    return args;
}

// For unattended runs (tests, the demo): close the windows after this many milliseconds.
UINT closeAfterMs()
{
    const char* after = std::getenv("KELRA2CLIENT_CLOSE_AFTER_MS");
    return after ? static_cast<UINT>(std::atoi(after)) : 0;
}

void CALLBACK closeRefusal(HWND, UINT, UINT_PTR, DWORD)
{
    if (HWND box = FindWindowW(nullptr, L"kelra2client"))
        PostMessageW(box, WM_CLOSE, 0, 0);
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show)
{
    const auto settings = kelra::LoadDeploymentSettings();
    const auto check = kelra::client::CheckLaunchArguments(arguments(), settings);
    const UINT after = closeAfterMs();
    if (!check.accepted) {
        std::fputs("kelra2client: refused: start the game with kelra2launcher\n", stderr);
        if (after > 0)
            SetTimer(nullptr, 0, after, closeRefusal);
        // Not the game's title: the launcher holds back downloads while that window exists.
        MessageBoxW(nullptr,
                    L"Vardo2 is started by its launcher.\nPlease open kelra2launcher and press play.",
                    L"kelra2client", MB_OK | MB_ICONERROR);
        return 2;
    }
    return kelra::client::RunClientWindow(
        instance, show, check, kelra::ExecutableFolder() / kelra::client::kGameConfigName, after);
}
