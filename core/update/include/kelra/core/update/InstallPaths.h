#pragma once
// Names from the server (catalogue paths, folder lines, save names) turned into paths inside
// the installation folder. Such names are hostile until checked: nothing may leave the folder.

#include <filesystem>
#include <optional>
#include <string_view>

namespace kelra::update {

// folder / name, when name is a relative path that stays inside folder: backslashes count as
// folder separators, and a name that is absolute, has a drive or root, or holds a ".." part
// is refused (nullopt). An empty name (or one of only "." parts) gives the folder itself.
std::optional<std::filesystem::path> ResolveInside(const std::filesystem::path& folder,
                                                   std::string_view name);

// As ResolveInside, but the result must name something below the folder (not the folder).
std::optional<std::filesystem::path> ResolveFileInside(const std::filesystem::path& folder,
                                                       std::string_view name);

} // namespace kelra::update
