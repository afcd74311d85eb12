/*
 * Takes the per-user configuration folder from the environment: XDG_CONFIG_HOME first, then
 * .config under HOME.
 */
#include "kelra/common/MachineFolder.h"

#include <cstdlib>

namespace kelra {

std::optional<std::filesystem::path> MachineFolder()
{
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
        std::filesystem::path dir(xdg);
        // A relative value is passed over, since it would move with the working directory.
        if (dir.is_absolute())
            return dir;
    }
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::filesystem::path(home) / ".config";
    return std::nullopt;
}

} // namespace kelra
