#pragma once
// TGAMELAUNCHER on Windows: the main window, the splash and the options dialog as Win32
// windows, the page's engine, and what the page's commands do. The windows only draw and
// report; the handshake, the commands, the terms and the game start are the core's.

#include <atomic>
#include <filesystem>
#include <functional>
#include <kelra/bridge/GameStart.h>
#include <kelra/bridge/PageBridge.h>
#include <kelra/bridge/PageHandshake.h>
#include <kelra/common/Settings.h>
#include <kelra/common/Workers.h>
#include <kelra/core/System.h>
#include <kelra/core/Taskbar.h>
#include <kelra/core/UiQueue.h>
#include <kelra/launcher/front/PageEngine.h>
#include <kelra/winui/ConfigDialog.h>
#include <kelra/winui/LauncherWindow.h>
#include <kelra/winui/SplashWindow.h>
#include <memory>
#include <string>

namespace kelra::launcher {

// The page's engine of this build (the browser adapter, or none).
std::unique_ptr<PageEngine> MakePageEngine(UiQueue& ui, PageEngineEvents events);

struct WinLauncherParts
{
    UiQueue& ui;
    System& system;
    Taskbar& taskbar;
    DeploymentSettings settings;
    std::filesystem::path folder; // the launcher's own folder
};

class WinLauncher final : public BridgeActions
{
public:
    static constexpr std::chrono::milliseconds kWorkerStopBound{10000};

    explicit WinLauncher(WinLauncherParts parts);
    ~WinLauncher() override;

    void setUpdateSequence(std::function<void()> sequence) { m_updateSequence = std::move(sequence); }
    void setVersionCheck(std::function<void()> check) { m_versionCheck = std::move(check); }

    // The main window's first show: no size, the splash on the screen, the settings read.
    void FormShow();
    // The page is ready: real size at the screen's centre, terms check, update sequence.
    void ShowRealSize();

    HWND handle() const { return m_window.handle(); }
    PageEngine& engine() { return *m_engine; }
    const std::string& RequestStamp() const { return m_requestStamp; }
    const StopRequest& stopRequest() const { return m_workers.stopRequest(); }
    // Asks the workers to stop and waits for them, at most kWorkerStopBound.
    bool StopWorkers() { return m_workers.stopAndWait(kWorkerStopBound); }

    // BridgeActions.
    void ShowConfig() override;
    void Minimize() override;
    void CloseLauncher() override;
    void OpenWebAddress(const std::string& address) override;
    void PlayGame() override;
    void AcceptTerms() override;

private:
    void chrmosrLoadEnd();
    void chrmosrJsdialog(const browser::JsDialog& dialog);
    void chrmosrFailure();

    WinLauncherParts m_parts;
    winui::LauncherWindow m_window;
    winui::SplashWindow m_splash;
    std::unique_ptr<winui::ConfigDialog> m_config;
    WorkerGroup m_workers;
    PageHandshake m_handshake;
    PageBridge m_bridge;
    GameStarter m_gameStarter;
    std::unique_ptr<PageEngine> m_engine;
    std::unique_ptr<winui::CharacterHook> m_characters;
    std::function<void()> m_updateSequence;
    std::function<void()> m_versionCheck;
    bool m_updateStarted = false;
    bool m_debugLogEnabled = false;
    std::string m_requestStamp;
};

} // namespace kelra::launcher
