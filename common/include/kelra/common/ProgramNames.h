#pragma once
// The file names of the installation's programs on this system: "kelra2launcher" on POSIX,
// "kelra2launcher.exe" on Windows. Every program that names another one (the launcher
// refreshing and starting the updater, the updater replacing and starting the launcher, the
// update tool, the game start) takes the name from here, so none of them can miss the suffix.

namespace kelra {

extern const char* const kLauncherFileName; // kelra2launcher
extern const char* const kUpdaterFileName;  // ZulLauncher
extern const char* const kClientFileName;   // kelra2client

} // namespace kelra
