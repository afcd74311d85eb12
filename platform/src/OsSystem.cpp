/*
 * Forwards OsSystem's methods to the platform's free functions of the same purpose and hands their
 * results back unchanged.
 */
#include "kelra/common/ExePath.h"
#include "kelra/platform/Platform.h"

namespace kelra {

std::filesystem::path OsSystem::executablePath() const
{
    return ExecutablePath();
}

bool OsSystem::windowExists(const std::string& title) const
{
    return TopLevelWindowExists(title);
}

int OsSystem::shellRun(const std::filesystem::path& file, const std::string& parameters,
                       unsigned options)
{
    return ShellRun(file, parameters, options);
}

// On Windows this runs no exit handlers and flushes nothing, so buffered output must be written
// out before the call.
void OsSystem::terminateSelf()
{
    TerminateSelf();
}

} // namespace kelra
