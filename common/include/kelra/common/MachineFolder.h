#pragma once

#include <filesystem>
#include <optional>

namespace kelra {

// Where a program records a fact about this machine for later runs (the terms flag): the
// Windows directory on Windows; on POSIX, where no folder shared by every user is writable
// without rights, the per-user configuration folder: $XDG_CONFIG_HOME when it is an absolute
// path, else $HOME/.config. Nothing when it cannot be told.
std::optional<std::filesystem::path> MachineFolder();

} // namespace kelra
