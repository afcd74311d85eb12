#include "LauncherAside.h"

namespace kelra {

AsideCopy KeepLauncherAside(const std::filesystem::path&, const std::filesystem::path&)
{
    // A rename replaces a file, running or not, in one step: the launcher's name holds the old
    // launcher until the new one takes it, so a power cut at any moment finds one of the two
    // under it, and a failed move leaves the old one where it was. Moving it aside first would
    // only open a moment without a launcher.
    return AsideCopy::InPlace;
}

} // namespace kelra
