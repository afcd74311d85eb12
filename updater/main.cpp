// ZulLauncher: with "--update", checks the downloaded launcher and puts it in place; with any
// other command line, starts the launcher beside it. Always ends with status 0.

#include "UpdaterApplication.h"

#include "kelra/common/ErrorLog.h"
#include "kelra/common/ExePath.h"
#include "kelra/common/Settings.h"
#include "kelra/net/CurlHttpClient.h"
#include "kelra/platform/Platform.h"
#include "kelra/updater/ZulUpdater.h"

int main(int argc, char** argv)
{
    using namespace kelra;
    // Before the toolkit or the taskbar reads any of the session's variables.
    DropUncheckedSessionVariables();
    try {
        SetErrorLogName(kUpdaterLogName);
        const auto folder = ExecutableFolder();
        if (!IsUpdateRequest(argc, argv)) {
            OsSystem system;
            StartLauncherIfPresent(folder, system);
            return 0;
        }

        UpdaterApplication application(argc, argv);
        const DeploymentSettings settings = LoadDeploymentSettings();
        CurlHttpClient http(HttpOptionsFromSettings(settings));
        OsSystem system;
        SystemTaskbar taskbar("ZulLauncher.desktop");
        taskbar.InitTaskbar();

        ZulLauncherServices services;
        services.folder = folder;
        services.updateBaseUrl = settings.updateBaseUrl;
        services.releasePublicKey = settings.releasePublicKey;
        services.http = &http;
        services.system = &system;
        services.taskbar = &taskbar;
        application.run(std::move(services), taskbar);
    } catch (...) {
        // Nothing is shown and nothing is left half-done that a status could tell about.
    }
    return 0;
}
