#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kelra {

// Full path of the running program's executable, and its folder.
std::filesystem::path ExecutablePath();
std::filesystem::path ExecutableFolder();

// A program's file name from its base name: "kelra2launcher" gives "kelra2launcher.exe" on
// Windows and stays as it is on POSIX, where programs carry no suffix.
std::string ExecutableFileName(std::string_view baseName);

} // namespace kelra
