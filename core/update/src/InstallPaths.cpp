/*
 * Turns a UTF-8 name into a path under a folder, joining the parts InstallNameParts splits it
 * into, and gives nothing when that refuses the name.
 */
#include "kelra/core/update/InstallPaths.h"

#include "kelra/common/InstallNames.h"
#include "kelra/common/Text.h"

#include <string>

namespace kelra::update {

namespace fs = std::filesystem;

std::optional<fs::path> ResolveInside(const fs::path& folder, std::string_view name)
{
    const auto parts = InstallNameParts(name);
    if (!parts)
        return std::nullopt;
    fs::path result = folder;
    for (const auto& part : *parts)
        result /= PathFromUtf8(part);
    return result;
}

std::optional<fs::path> ResolveFileInside(const fs::path& folder, std::string_view name)
{
    auto resolved = ResolveInside(folder, name);
    // A name without parts resolves to the folder itself, which cannot be a file's path.
    if (!resolved || *resolved == folder)
        return std::nullopt;
    return resolved;
}

} // namespace kelra::update
