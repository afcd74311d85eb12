// Names from server lists and archives as they become paths in the installation: whatever a
// name says, an accepted one stays inside the folder it is joined to.

#include "FuzzCheck.h"
#include "kelra/archive/LibarchiveReader.h"
#include "kelra/common/InstallNames.h"
#include "kelra/core/update/InstallPaths.h"

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

void CheckParts(std::string_view name)
{
    const auto parts = kelra::InstallNameParts(name);
    if (!parts) {
        KELRA_FUZZ_CHECK(!kelra::IsReservedInstallName(name));
        return;
    }
    for (const auto& part : *parts) {
        KELRA_FUZZ_CHECK(!part.empty() && part != "." && part != "..");
        KELRA_FUZZ_CHECK(part.find_first_of(std::string_view("/\\:\0", 4)) == std::string::npos);
    }
}

// Lexically below (or equal to) the folder, with no part that climbs.
bool Inside(const fs::path& folder, const fs::path& path)
{
    const fs::path relative = path.lexically_relative(folder);
    if (relative.empty() || relative.is_absolute() || relative.has_root_name())
        return false;
    for (const auto& part : relative)
        if (part == "..")
            return false;
    return true;
}

void CheckPaths(std::string_view name)
{
    const fs::path folder = "/kelra-fuzz/game";
    const auto parts = kelra::InstallNameParts(name);
    const auto inside = kelra::update::ResolveInside(folder, name);
    KELRA_FUZZ_CHECK(inside.has_value() == parts.has_value());
    if (inside)
        KELRA_FUZZ_CHECK(Inside(folder, *inside));
    const auto file = kelra::update::ResolveFileInside(folder, name);
    if (file)
        KELRA_FUZZ_CHECK(Inside(folder, *file) && *file != folder);

    // The archive reader's path for the same name: the same check, the same parts.
    const fs::path relative = kelra::LibarchiveReader::SafeRelativePath(std::string(name));
    KELRA_FUZZ_CHECK(!relative.is_absolute() && !relative.has_root_name() &&
                     !relative.has_root_directory());
    for (const auto& part : relative)
        KELRA_FUZZ_CHECK(part != ".." && part != ".");
    if (parts && !parts->empty())
        KELRA_FUZZ_CHECK(folder / relative == *inside);
    else
        KELRA_FUZZ_CHECK(relative.empty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view name = kelra::fuzz::AsText(data, size);
    CheckParts(name);
    CheckPaths(name);
    return 0;
}
