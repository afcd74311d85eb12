#pragma once
// The launcher on the player's desktop: its entry in the applications menu, so the taskbar
// button of its windows carries its name, icon and progress (the launcher-entry signal names
// the same entry).

#include <kelra/platform/Platform.h>

namespace kelra::launcher {

// The entry's file name without ".desktop"; the icon's name in the icon theme.
inline constexpr const char* kDesktopEntryId = "kelra2launcher";

// The entry for this executable and this run's window class, with the icons built in.
// Call on the UI thread once the application exists.
DesktopEntry LauncherDesktopEntry();

// InstallDesktopEntry without a word on failure: a menu entry is a convenience, and a player
// without a writable data folder still plays.
void InstallDesktopEntryQuietly(const DesktopEntry& entry) noexcept;

} // namespace kelra::launcher
