#pragma once
// What becomes of the old launcher while the new one moves in. That depends on what the system
// lets a program do with an executable that may still be running.

#include <filesystem>

namespace kelra {

enum class AsideCopy {
    // The old launcher keeps its name until the new one takes it over in one rename.
    InPlace,
    // The old launcher left its name for the aside name, which brings it back if the new one
    // cannot move in.
    Moved,
};

// Throws std::system_error when the old launcher cannot be moved aside.
AsideCopy KeepLauncherAside(const std::filesystem::path& launcher,
                            const std::filesystem::path& aside);

} // namespace kelra
