#include "Startup.h"

#include "WinLauncher.h"

#include <windows.h>

#include <cstring>
#include <exception>
#include <kelra/common/ErrorLog.h>
#include <kelra/common/ExePath.h>
#include <kelra/launcher/LauncherUpdates.h>
#include <kelra/platform/Platform.h>
#include <kelra/updater/win32/WinHandles.h>
#include <kelra/winui/Text.h>
#include <kelra/winui/WindowQueue.h>

namespace kelra::launcher {

namespace {

// The run time's error box for a start-up step that failed.
int StartupFailed(const std::string& text)
{
    ::MessageBoxW(nullptr, winui::Wide(text).c_str(), L"Application Error", MB_OK | MB_ICONERROR);
    return 1;
}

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
        // The updater's and the client's starts come up in front of the launcher.
        SetShellOwnerWindow(reinterpret_cast<std::uintptr_t>(window.handle()));

        auto updates = std::make_shared<LauncherUpdates>(
            LauncherUpdateParts{window.engine(), ui, taskbar, system, window.stopRequest()},
            settings);
        window.setUpdateSequence([updates] { updates->runSequence(); });
        window.setVersionCheck([updates] { updates->runVersionCheck(); });

        // 7. The first show, then the loop.
        window.FormShow();
        updates->setRequestStamp(window.RequestStamp());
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
