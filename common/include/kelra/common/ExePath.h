#pragma once

#include <filesystem>

namespace kelra {

// Full path of the running program's executable, and its folder.
std::filesystem::path ExecutablePath();
std::filesystem::path ExecutableFolder();

} // namespace kelra
