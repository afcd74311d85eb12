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
#include <kelra/browser/BrowserRuntime.h>
#include <kelra/common/ErrorLog.h>
#include <kelra/common/ExePath.h>
#include <kelra/common/Settings.h>
#include <kelra/common/Workers.h>
#include <kelra/launcher/GameLauncher.h>
#include <kelra/launcher/LauncherRun.h>
#include <kelra/launcher/LauncherUpdates.h>
#include <kelra/launcher/TConfig.h>
#include <kelra/options/ConfigFiles.h>
#include <kelra/platform/Platform.h>
#include <kelra/qtui/GuardedApplication.h>
#include <kelra/qtui/QtUiQueue.h>
#include <memory>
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

// What waits for the splash's first paint waits no longer than this: it must be done well
// before the hand-over to the main window, which comes 3 s after the page is ready at the
// earliest.
constexpr std::chrono::milliseconds kPaintWaitBound{1500};

} // namespace

int LauncherMain(int argc, char** argv)
{
    // Before the toolkit reads any of the session's variables.
    DropUncheckedSessionVariables();

    // 1. to 4.: elevation, the browser adapter's runtime files beside the executable (the
    // browser is a program of its own, started by the main window), the settings, one launcher.
    const RunStart start = StartRun(argc, argv, [] { DeployBrowserRuntime(); },
                                    [argc, argv](const std::string& text) {
                                        return StartupFailed(argc, argv, text);
                                    });
    if (!start.settings)
        return start.status;
    const DeploymentSettings& settings = *start.settings;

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
        splash.whenPainted(&app, deferred, kPaintWaitBound);

        auto updates = std::make_shared<LauncherUpdates>(
            LauncherUpdateParts{mainWindow.browser(), ui, taskbar, system,
                                mainWindow.stopRequest()},
            settings);
        mainWindow.setUpdateSequence([updates] { updates->runSequence(); });
        mainWindow.setVersionCheck([updates] { updates->runVersionCheck(); });

        // 7. The loop; its first show of the main window is FormShow.
        mainWindow.FormShow();
        updates->setRequestStamp(mainWindow.RequestStamp());
        const int status = app.exec();
        (void)status;
        // The workers end before anything they use goes away (everything above, in reverse).
        EndRun(mainWindow.StopWorkers(), [&mainWindow] { mainWindow.browser().shutdown(); });
        return 0;
    } catch (const std::exception& error) {
        return StartupFailed(argc, argv, error.what());
    }
}

} // namespace kelra::launcher
