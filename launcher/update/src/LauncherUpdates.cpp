/*
 * Does the launcher's network work on worker threads. A call to runSequence builds its HTTP
 * client, archive reader and engine on the stack and drops them when it returns, while
 * runVersionCheck builds its client and check once and keeps them in the object. Both start from
 * the same deployment settings and request stamp and pass on the same stop request, so raising it
 * reaches either one. The stamp is read without a lock when these parts are built.
 */
#include "kelra/launcher/LauncherUpdates.h"

#include <kelra/archive/LibarchiveReader.h>
#include <kelra/common/ExePath.h>
#include <kelra/core/update/VersionCheck.h>
#include <kelra/net/CurlHttpClient.h>
#include <kelra/updater/BuiltInUpdater.h>

namespace kelra::launcher {

namespace {

std::function<bool()> StopFunction(const StopRequest& stop)
{
    // The function holds a pointer to the caller's StopRequest, not its present state, so it sees
    // a stop raised later. That object must outlive every copy of the function.
    const StopRequest* request = &stop;
    return [request] { return request->requested(); };
}

CurlHttpClientOptions HttpOptions(const DeploymentSettings& settings, const StopRequest& stop)
{
    CurlHttpClientOptions options = HttpOptionsFromSettings(settings);
    options.stopRequested = StopFunction(stop);
    return options;
}

} // namespace

struct LauncherUpdates::VersionCheckParts
{
    VersionCheckParts(const DeploymentSettings& settings, const StopRequest& stop,
                      Taskbar& taskbar, const std::string& requestStamp)
        : http(HttpOptions(settings, stop)),
          check(http, taskbar,
                update::ListRequestSettings{settings.updateBaseUrl, requestStamp,
                                            SendBrowserUserAgent()},
                LauncherVersionNumber())
    {}

    // Declared before the check that is built on it: members are made in this order and destroyed
    // in reverse, so the check never outlives its client.
    CurlHttpClient http;
    update::VersionCheck check;
};

// Leaves stopRequested unset, having no stop request to draw on; runSequence adds it before it
// builds the engine.
update::UpdateSettings EngineSettings(const DeploymentSettings& deployment,
                                      const std::string& requestStamp)
{
    update::UpdateSettings settings;
    settings.updateBaseUrl = deployment.updateBaseUrl;
    settings.archivePassword = deployment.archivePassword;
    settings.releasePublicKey = deployment.releasePublicKey;
    settings.installFolder = ExecutableFolder();
    settings.launcherExecutable = ExecutablePath();
    settings.sendBrowserUserAgent = SendBrowserUserAgent();
    settings.skipLauncherSelfUpdate = SkipLauncherSelfUpdate();
    settings.requestStamp = requestStamp;
    settings.parallelDownloads = static_cast<unsigned>(deployment.parallelDownloads);
    return settings;
}

LauncherUpdates::LauncherUpdates(LauncherUpdateParts parts, DeploymentSettings settings)
    : m_parts(parts), m_settings(std::move(settings))
{}

// Defined here because the unique_ptr needs the complete VersionCheckParts to delete it, and the
// header only declares that type.
LauncherUpdates::~LauncherUpdates() = default;

void LauncherUpdates::runSequence()
{
    CurlHttpClient http(HttpOptions(m_settings, m_parts.stop));
    LibarchiveReaderOptions archiveOptions;
    archiveOptions.stopRequested = StopFunction(m_parts.stop);
    LibarchiveReader archives(archiveOptions);
    update::UpdateSettings settings = EngineSettings(m_settings, m_requestStamp);
    settings.stopRequested = StopFunction(m_parts.stop);
    update::UpdateEngine engine(update::UpdateParts{http, archives, m_parts.page, m_parts.ui,
                                                    m_parts.taskbar, m_parts.system,
                                                    BuiltInUpdaterImage(), nullptr},
                                settings);
    engine.CheckServerActive();
}

void LauncherUpdates::runVersionCheck()
{
    // When two workers arrive together, one builds the parts and the other waits for them. If
    // building throws, the flag stays unset and the next call tries again.
    std::call_once(m_versionCheckMade, [this] {
        m_versionCheck = std::make_unique<VersionCheckParts>(m_settings, m_parts.stop,
                                                             m_parts.taskbar, m_requestStamp);
    });
    m_versionCheck->check.CheckLastVersion();
}

} // namespace kelra::launcher
