#include "kelra/launcher/LauncherRun.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <kelra/common/ErrorLog.h>
#include <kelra/common/ExePath.h>
#include <kelra/platform/Platform.h>

namespace kelra::launcher {

RunStart StartRun(int argc, char** argv, const std::function<void()>& deployRuntime,
                  const std::function<int(const std::string&)>& failed)
{
    // Elevation, before anything is written beside the executable: without the right to
    // write there the runtime files cannot be deployed, and the elevated copy deploys them.
    const bool restarted = argc > 1 && std::strcmp(argv[1], "1") == 0;
    if (!restarted && !IsAdministrator()) {
        ShellRun(ExecutablePath(), "1", roElevate);
        return {};
    }

    RunStart start;
    try {
        deployRuntime();
        start.settings = LoadDeploymentSettings();
    } catch (const std::exception& error) {
        start.settings.reset();
        start.status = failed(error.what());
        return start;
    }

    CheckSingleInstance();
    return start;
}

void EndRun(bool workersStopped, const std::function<void()>& shutdownEngine)
{
    if (workersStopped)
        return;
    WriteErrorLog("A worker did not stop in time; the launcher ends without cleanup");
    shutdownEngine();
    std::_Exit(0);
}

} // namespace kelra::launcher
