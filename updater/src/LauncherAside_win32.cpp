#include "LauncherAside.h"

#include "kelra/common/AtomicFile.h"

namespace kelra {

AsideCopy KeepLauncherAside(const std::filesystem::path& launcher,
                            const std::filesystem::path& aside)
{
    // A running program can be renamed but neither replaced nor removed, and the launcher that
    // handed over may not have ended yet: it leaves its name, on the disk before anything else.
    // Until the new one is in, the aside name holds it; the updater's next start (with or
    // without "--update") puts it back if the run ends there.
    MoveFileDurably(launcher, aside);
    return AsideCopy::Moved;
}

} // namespace kelra
