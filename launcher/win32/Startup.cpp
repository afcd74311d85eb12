#include "Startup.h"

#include "WinLauncher.h"

#include <windows.h>

#include <cstring>
#include <exception>
#include <kelra/archive/LibarchiveReader.h>
#include <kelra/common/ErrorLog.h>
#include <kelra/common/ExePath.h>
#include <kelra/core/update/UpdateEngine.h>
#include <kelra/core/update/VersionCheck.h>
#include <kelra/net/CurlHttpClient.h>
#include <kelra/platform/Platform.h>
#include <kelra/updater/BuiltInUpdater.h>
#include <kelra/updater/win32/WinHandles.h>
#include <kelra/winui/Text.h>
#include <kelra/winui/WindowQueue.h>
#include <mutex>

namespace kelra::launcher {

namespace {

// The run time's error box for a start-up step that failed.
int StartupFailed(const std::string& text)
{
    ::MessageBoxW(nullptr, winui::Wide(text).c_str(), L"Application Error", MB_OK | MB_ICONERROR);
    return 1;
}

// Everything the update sequence and the play re-check need, made once the first one asks.
class UpdateParts
{
public:
    UpdateParts(WinLauncher& window, UiQueue& ui, Taskbar& taskbar, System& system,
                DeploymentSettings settings)
        : m_window(window), m_ui(ui), m_taskbar(taskbar), m_system(system),
          m_settings(std::move(settings))
    {}

    std::function<bool()> stopRequested() const
    {
        const StopRequest* stop = &m_window.stopRequest();
        return [stop] { return stop->requested(); };
    }

    CurlHttpClientOptions httpOptions() const
    {
        CurlHttpClientOptions options = HttpOptionsFromSettings(m_settings);
        options.stopRequested = stopRequested();
        return options;
    }

    // Worker thread: the update sequence of this run.
    void runSequence()
    {
        CurlHttpClient http(httpOptions());
        LibarchiveReaderOptions archiveOptions;
        archiveOptions.stopRequested = stopRequested();
        LibarchiveReader archives(archiveOptions);
        update::UpdateSettings settings;
        settings.updateBaseUrl = m_settings.updateBaseUrl;
        settings.archivePassword = m_settings.archivePassword;
        settings.installFolder = ExecutableFolder();
        settings.launcherExecutable = ExecutablePath();
        settings.sendBrowserUserAgent = SendBrowserUserAgent();
        settings.skipLauncherSelfUpdate = SkipLauncherSelfUpdate();
        settings.requestStamp = m_requestStamp;
        settings.stopRequested = stopRequested();
        update::UpdateEngine engine(update::UpdateParts{http, archives, m_window.engine(), m_ui,
                                                        m_taskbar, m_system, BuiltInUpdaterImage(),
                                                        nullptr},
                                    settings);
        engine.CheckServerActive();
    }

    // Worker thread: the version re-check on play, one check object for the whole run.
    void runVersionCheck()
    {
        std::call_once(m_versionCheckMade, [this] {
            m_versionHttp = std::make_unique<CurlHttpClient>(httpOptions());
            m_versionCheck = std::make_unique<update::VersionCheck>(
                *m_versionHttp, m_taskbar,
                update::ListRequestSettings{m_settings.updateBaseUrl, m_requestStamp,
                                            SendBrowserUserAgent()},
                LauncherVersionNumber());
        });
        m_versionCheck->CheckLastVersion();
    }

    void setRequestStamp(std::string stamp) { m_requestStamp = std::move(stamp); }

private:
    WinLauncher& m_window;
    UiQueue& m_ui;
    Taskbar& m_taskbar;
    System& m_system;
    DeploymentSettings m_settings;
    std::string m_requestStamp;
    std::once_flag m_versionCheckMade;
    std::unique_ptr<CurlHttpClient> m_versionHttp;
    std::unique_ptr<update::VersionCheck> m_versionCheck;
};

int RunMessageLoop()
{
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    return 0;
}

} // namespace

int LauncherMain(int argc, char** argv)
{
    // 3. Elevation, before anything is written beside the executable: without the right to
    // write there the runtime files cannot be deployed, and the elevated copy deploys them.
    const bool restarted = argc > 1 && std::strcmp(argv[1], "1") == 0;
    if (!restarted && !IsAdministrator()) {
        ShellRun(ExecutablePath(), "1", roElevate);
        return 0;
    }

    // 1. and 2. What the page's engine needs beside the executable, and the settings.
    DeploymentSettings settings;
    try {
        DeployPageEngineRuntime();
        settings = LoadDeploymentSettings();
    } catch (const std::exception& error) {
        return StartupFailed(error.what());
    }

    // 4. One launcher per session.
    CheckSingleInstance();

    try {
        // 5. and 6. The windows: the main window (its engine starts loading the page), the
        // splash and the options dialog.
        win32::ComApartment com;
        winui::WindowQueue ui;
        OsSystem system;
        SystemTaskbar taskbar("kelra2launcher");
        WinLauncher window(WinLauncherParts{ui, system, taskbar, settings, ExecutableFolder()});
        taskbar.attachWindow(reinterpret_cast<std::uintptr_t>(window.handle()));
        taskbar.InitTaskbar();

        auto updateParts = std::make_shared<UpdateParts>(window, ui, taskbar, system, settings);
        window.setUpdateSequence([updateParts] { updateParts->runSequence(); });
        window.setVersionCheck([updateParts] { updateParts->runVersionCheck(); });

        // 7. The first show, then the loop.
        window.FormShow();
        updateParts->setRequestStamp(window.RequestStamp());
        RunMessageLoop();
        if (!window.StopWorkers()) {
            // One is stuck past the bound: ending the process now is safe, taking the windows
            // down under it is not. The engine goes first, so no process of ours is left.
            WriteErrorLog("A worker did not stop in time; the launcher ends without cleanup");
            window.engine().shutdown();
            ::ExitProcess(0);
        }
        return 0;
    } catch (const std::exception& error) {
        return StartupFailed(error.what());
    }
}

} // namespace kelra::launcher
