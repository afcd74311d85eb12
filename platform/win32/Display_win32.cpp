// Windows and displays: the window list searched by title, the display modes of the current
// display device and the virtual screen's size.
#include "kelra/common/Win32_win32.h"
#include "kelra/platform/Platform.h"

namespace kelra {

bool TopLevelWindowExists(const std::string& title)
{
    // Top-level windows only, hidden ones too. The system compares titles without regard to
    // letter case.
    return ::FindWindowW(nullptr, win32::toWide(title).c_str()) != nullptr;
}

std::vector<DisplayMode> DisplayModes()
{
    // Mode numbers 0, 1, 2, ... until the system has no further one; every colour depth and
    // refresh rate is a mode of its own, so sizes repeat (the options list keeps each once).
    std::vector<DisplayMode> modes;
    DEVMODEW mode{};
    mode.dmSize = sizeof mode;
    for (DWORD number = 0; ::EnumDisplaySettingsW(nullptr, number, &mode); ++number) {
        modes.push_back({static_cast<int>(mode.dmPelsWidth), static_cast<int>(mode.dmPelsHeight)});
        mode = DEVMODEW{};
        mode.dmSize = sizeof mode;
    }
    return modes;
}

DisplayMode VirtualScreenSize()
{
    return {::GetSystemMetrics(SM_CXVIRTUALSCREEN), ::GetSystemMetrics(SM_CYVIRTUALSCREEN)};
}

} // namespace kelra
