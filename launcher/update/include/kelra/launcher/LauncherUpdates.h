#pragma once
// The update sequence of a launcher run and the version re-check on play, the same for every
// window toolkit: the settings of the deployment become the engine's, the clients are made
// where the work runs (a worker thread), and the main window's stop request ends them.

#include <kelra/common/Settings.h>
#include <kelra/common/Workers.h>
#include <kelra/core/Page.h>
#include <kelra/core/System.h>
#include <kelra/core/Taskbar.h>
#include <kelra/core/UiQueue.h>
#include <kelra/core/update/UpdateEngine.h>
#include <memory>
#include <mutex>
#include <string>

namespace kelra::launcher {

// What the main window lends; it outlives the workers that use it.
struct LauncherUpdateParts
{
    Page& page;
    UiQueue& ui;
    Taskbar& taskbar;
    System& system;
    const StopRequest& stop; // raised when the main window closes
};

// The engine's settings for this deployment and run (the install folder and launcher are the
// running executable's).
update::UpdateSettings EngineSettings(const DeploymentSettings& deployment,
                                      const std::string& requestStamp);

class LauncherUpdates
{
public:
    LauncherUpdates(LauncherUpdateParts parts, DeploymentSettings settings);
    ~LauncherUpdates();

    // Before the first worker starts: the stamp the main window made for this run's requests.
    void setRequestStamp(std::string stamp) { m_requestStamp = std::move(stamp); }

    // Worker thread: the update sequence of this run.
    void runSequence();
    // Worker thread: the version re-check on play. One check object for the whole run: its
    // busy and warning flags keep two checks from overlapping and stop checking after a
    // warning.
    void runVersionCheck();

private:
    struct VersionCheckParts;

    LauncherUpdateParts m_parts;
    DeploymentSettings m_settings;
    std::string m_requestStamp;
    std::once_flag m_versionCheckMade;
    std::unique_ptr<VersionCheckParts> m_versionCheck;
};

} // namespace kelra::launcher
