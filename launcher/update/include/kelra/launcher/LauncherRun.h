#pragma once
// The steps of a launcher run that come before and after its windows, the same for every
// window toolkit: the elevated restart, the runtime files and settings, one launcher per
// session, and the end when a worker does not stop. The windows and their loop are the
// toolkit's.

#include <kelra/common/Settings.h>

#include <functional>
#include <optional>
#include <string>

namespace kelra::launcher {

struct RunStart
{
    // Set when the run goes on to its windows.
    std::optional<DeploymentSettings> settings;
    // The process's status when it ends here instead.
    int status = 0;
};

// Before any window: restarts elevated when the program is not (status 0), writes what the
// page's engine needs beside the executable and loads the deployment's settings (a failure is
// handed to `failed`, whose answer is the status), then ends a second launcher of the session.
RunStart StartRun(int argc, char** argv, const std::function<void()>& deployRuntime,
                  const std::function<int(const std::string&)>& failed);

// After the loop, with the workers' stop answer: when one is stuck past its bound, ending the
// process at once is safe and taking the windows down under it is not. The page's engine goes
// first (`shutdownEngine`), so that no process of ours is left; the process ends here.
void EndRun(bool workersStopped, const std::function<void()>& shutdownEngine);

} // namespace kelra::launcher
