#include "kelra/launcher/Startup.h"

#include "DesktopIntegration.h"
#include "kelra/launcher/Splash.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <iostream>
#include <kelra/archive/LibarchiveReader.h>
#include <kelra/browser/BrowserRuntime.h>
#include <kelra/common/ErrorLog.h>
#include <kelra/common/ExePath.h>
#include <kelra/common/Settings.h>
#include <kelra/common/Workers.h>
#include <kelra/core/update/UpdateEngine.h>
#include <kelra/core/update/VersionCheck.h>
#include <kelra/launcher/GameLauncher.h>
#include <kelra/launcher/TConfig.h>
#include <kelra/net/CurlHttpClient.h>
#include <kelra/options/ConfigFiles.h>
#include <kelra/platform/Platform.h>
#include <kelra/qtui/GuardedApplication.h>
#include <kelra/qtui/QtUiQueue.h>
#include <kelra/updater/BuiltInUpdater.h>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace kelra::launcher {

namespace {

bool DisplayReachable()
{
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform)
        return true;
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (display && *display) || (wayland && *wayland);
}

// The run time's error box for a start-up step that failed; stderr when there is no display.
int StartupFailed(int argc, char** argv, const std::string& text)
{
    std::cerr << "Application Error: " << text << '\n';
    if (DisplayReachable()) {
        std::unique_ptr<QApplication> own;
        if (!QApplication::instance())
            own = std::make_unique<QApplication>(argc, argv);
        QMessageBox box(QMessageBox::Critical, "Application Error", QString::fromStdString(text),
                        QMessageBox::Ok);
        box.exec();
    }
    return 1;
}

// Everything the update sequence and the play re-check need, made once the first one asks.
class UpdateParts
{
public:
    UpdateParts(GameLauncher& window, UiQueue& ui, Taskbar& taskbar, System& system,
                DeploymentSettings settings)
        : m_window(window), m_ui(ui), m_taskbar(taskbar), m_system(system),
          m_settings(std::move(settings))
    {}

    CurlHttpClientOptions httpOptions() const
    {
        CurlHttpClientOptions options = HttpOptionsFromSettings(m_settings);
        options.stopRequested = stopRequested();
        return options;
    }

    // The main window's stop request, raised when it closes; the window outlives the workers.
    std::function<bool()> stopRequested() const
    {
        const StopRequest* stop = &m_window.stopRequest();
        return [stop] { return stop->requested(); };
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
        settings.releasePublicKey = m_settings.releasePublicKey;
        settings.installFolder = ExecutableFolder();
        settings.launcherExecutable = ExecutablePath();
        settings.sendBrowserUserAgent = SendBrowserUserAgent();
        settings.skipLauncherSelfUpdate = SkipLauncherSelfUpdate();
        settings.requestStamp = m_requestStamp;
        settings.stopRequested = stopRequested();
        settings.parallelDownloads = static_cast<unsigned>(m_settings.parallelDownloads);
        update::UpdateEngine engine(update::UpdateParts{http, archives, m_window.browser(), m_ui,
                                                        m_taskbar, m_system, BuiltInUpdaterImage(),
                                                        nullptr},
                                    settings);
        engine.CheckServerActive();
    }

    // Worker thread: the version re-check on play. One check object for the whole run: its
    // busy and warning flags keep two checks from overlapping and stop checking after a warning.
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
    GameLauncher& m_window;
    UiQueue& m_ui;
    Taskbar& m_taskbar;
    System& m_system;
    DeploymentSettings m_settings;
    std::string m_requestStamp;
    std::once_flag m_versionCheckMade;
    std::unique_ptr<CurlHttpClient> m_versionHttp;
    std::unique_ptr<update::VersionCheck> m_versionCheck;
};

// Runs work once the splash has been painted: on the next turn of the loop when that happened
// already while the main window was being made.
void WhenPainted(Splash& splash, QObject* context, const std::function<void()>& work)
{
    if (splash.painted())
        QTimer::singleShot(0, context, work);
    else
        QObject::connect(&splash, &Splash::firstPainted, context, work, Qt::QueuedConnection);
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

    // 1. The browser adapter's runtime files beside the executable.
    try {
        DeployBrowserRuntime();
    } catch (const std::exception& error) {
        return StartupFailed(argc, argv, error.what());
    }

    // 2. The browser runtime: the browser is a program of its own, started by the main
    // window; what it needs from here is the deployed folder and the settings.
    DeploymentSettings settings;
    try {
        settings = LoadDeploymentSettings();
    } catch (const std::exception& error) {
        return StartupFailed(argc, argv, error.what());
    }

    // 4. One launcher per session.
    CheckSingleInstance();

    try {
        // 5. The application.
        GuardedApplication app(argc, argv);
        QApplication::setApplicationName(kApplicationTitle);
        QApplication::setApplicationDisplayName(kApplicationTitle);
        QApplication::setQuitOnLastWindowClosed(false);

        // The desktop entry the taskbar button belongs to (launcher-entry signal, Wayland).
        QGuiApplication::setDesktopFileName(kDesktopEntryId);

        QtUiQueue ui;
        OsSystem system;
        SystemTaskbar taskbar(std::string(kDesktopEntryId) + ".desktop");

        // 6. The windows: the splash first, on the screen at once, then the main window (its
        // browser starts loading the page) and the options dialog. Whatever the splash does
        // not need waits until it is painted (deferred, below).
        Splash splash;
        splash.showNow();
        const auto folder = ExecutableFolder();
        options::LauncherConfig launcherConfig(folder, &options::VirtualDesktop);
        GameLauncherParts parts{ui,
                                system,
                                taskbar,
                                settings,
                                folder / browser::kRuntimeFolder,
                                [] { return QImage(":/launcher/skin.png"); },
                                [&launcherConfig] { return launcherConfig.LoadDebugLogSetting(); }};
        GameLauncher mainWindow(std::move(parts));
        QObject::connect(&mainWindow, &GameLauncher::closed, &app, &QApplication::quit);
        splash.setMainWindow(&mainWindow);
        mainWindow.setSplash(&splash, &splash);

        std::unique_ptr<options::TConfig> config;
        std::jthread desktopEntry;
        mainWindow.setConfigDialog([&config, &mainWindow] {
            if (config)
                config->showModalOver(&mainWindow);
        });
        const auto deferred = [&] {
            mainWindow.LoadSettings();
            taskbar.InitTaskbar();
            config = std::make_unique<options::TConfig>(folder);
            desktopEntry = std::jthread(
                [entry = LauncherDesktopEntry()] { InstallDesktopEntryQuietly(entry); });
        };
        WhenPainted(splash, &app, deferred);

        auto updateParts = std::make_shared<UpdateParts>(mainWindow, ui, taskbar, system, settings);
        mainWindow.setUpdateSequence([updateParts] { updateParts->runSequence(); });
        mainWindow.setVersionCheck([updateParts] { updateParts->runVersionCheck(); });

        // 7. The loop; its first show of the main window is FormShow.
        mainWindow.FormShow();
        updateParts->setRequestStamp(mainWindow.RequestStamp());
        const int status = app.exec();
        (void)status;
        // The workers end before anything they use goes away (everything above, in reverse).
        if (!mainWindow.StopWorkers()) {
            // One is stuck past the bound (a file system that does not answer): ending the
            // process now is safe, taking the windows down under it is not. The browser goes
            // first, so no process of ours is left.
            WriteErrorLog("A worker did not stop in time; the launcher ends without cleanup");
            mainWindow.browser().shutdown();
            std::_Exit(0);
        }
        return 0;
    } catch (const std::exception& error) {
        return StartupFailed(argc, argv, error.what());
    }
}

} // namespace kelra::launcher
