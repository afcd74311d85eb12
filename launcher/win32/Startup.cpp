#include "Startup.h"

#include "WinLauncher.h"

#include <windows.h>

#include <exception>
#include <kelra/common/ExePath.h>
#include <kelra/launcher/LauncherRun.h>
#include <kelra/launcher/LauncherUpdates.h>
#include <kelra/platform/Platform.h>
#include <kelra/winui/WinHandles.h>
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
    // 1. to 4.: elevation, the page engine's runtime files, the settings, one launcher.
    const RunStart start = StartRun(argc, argv, DeployPageEngineRuntime, StartupFailed);
    if (!start.settings)
        return start.status;
    const DeploymentSettings& settings = *start.settings;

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
        EndRun(window.StopWorkers(), [&window] { window.engine().shutdown(); });
        return 0;
    } catch (const std::exception& error) {
        return StartupFailed(error.what());
    }
}

} // namespace kelra::launcher
