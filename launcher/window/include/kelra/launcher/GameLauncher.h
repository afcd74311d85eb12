#pragma once
// TGAMELAUNCHER: the launcher's main window. A borderless skin with the news page inside,
// rendered off screen by the browser and painted into the page view; the page's commands
// arrive as script dialogs and are carried out here.

#include "kelra/launcher/CharForwarder.h"
#include "kelra/launcher/PageView.h"

#include <QImage>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <kelra/bridge/GameStart.h>
#include <kelra/bridge/PageBridge.h>
#include <kelra/bridge/PageHandshake.h>
#include <kelra/browser/OffscreenBrowser.h>
#include <kelra/common/Settings.h>
#include <kelra/common/Workers.h>
#include <kelra/core/System.h>
#include <kelra/core/Taskbar.h>
#include <kelra/core/UiQueue.h>
#include <kelra/launcher/front/Layout.h>
#include <kelra/qtui/ShapedWindow.h>
#include <memory>
#include <string>

namespace kelra::launcher {

struct GameLauncherParts
{
    UiQueue& ui;
    System& system;
    Taskbar& taskbar;
    DeploymentSettings settings;
    std::filesystem::path runtimeFolder; // the deployed "launcher" folder
    // The 1202 x 703 skin with alpha; decoded when the window first shows at its real size, so
    // the splash does not wait for it.
    std::function<QImage()> loadSkin;
    // LoadDebugLogSetting: true when the launcher settings ask for the client's log.
    std::function<bool()> loadDebugLogSetting;
};

class GameLauncher : public ShapedWindow, public BridgeActions
{
    Q_OBJECT

public:
    explicit GameLauncher(GameLauncherParts parts);
    ~GameLauncher() override;

    // What the shell plugs in once the other windows and the engine exist.
    void setSplash(QWidget* splash, HandshakeTarget* target);
    void setConfigDialog(std::function<void()> showModal);
    // The update sequence's body; run once per run on a worker thread by ShowRealSize.
    void setUpdateSequence(std::function<void()> sequence);
    // The version re-check on play; run on a worker thread.
    void setVersionCheck(std::function<void()> check);

    // The window's first show: the splash takes the screen while the page loads.
    void FormShow();
    // The rest of the first show, once the splash is on the screen: the launcher settings
    // (made on a first start, from the desktop's size) and their debug-log switch. Before the
    // page can announce itself, so before the update and play.
    void LoadSettings();
    // The page is ready: real size at the screen's centre, terms check, update sequence.
    void ShowRealSize();

    bool DebugLogEnabled() const { return m_debugLogEnabled; }
    const std::string& RequestStamp() const { return m_requestStamp; }
    bool PageReady() const { return m_handshake.PageReady(); }
    bool GameStarted() const { return m_gameStarter.GameStarted(); }
    PageView* paintBox() const { return m_paintBox; }
    browser::OffscreenBrowser& browser() { return *m_chrmosr; }

    // The version re-check on play, on one of the window's workers.
    void StartVersionCheck();

    // The window's workers (the update sequence, the play version check, the handshake's
    // waits) and the stop request they look at.
    const StopRequest& stopRequest() const { return m_workers.stopRequest(); }
    // Asks the workers to stop and waits for them, at most kWorkerStopBound. True when they
    // have all returned; false when one is still at work, and then nothing it uses (this
    // window, its browser, the queue, the taskbar) may be taken down: the caller ends the
    // process instead. The destructor does it too (for callers that did not).
    bool StopWorkers();
    static constexpr std::chrono::milliseconds kWorkerStopBound{10000};

    // RunPageScript: one line in the page's main frame, from any thread.
    void RunPageScript(const std::string& code);

    // BridgeActions.
    void ShowConfig() override;
    void Minimize() override;
    void CloseLauncher() override;
    void OpenWebAddress(const std::string& address) override;
    void PlayGame() override;
    void AcceptTerms() override;

signals:
    // The application should end (main window closed).
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void chrmosrJsdialog(const browser::JsDialog& dialog, const browser::DialogAnswer& answer);
    void chrmosrLoadEnd();
    void chrmosrFailure(const std::string& cause);

    GameLauncherParts m_parts;
    PageView* m_paintBox = nullptr;
    QWidget* m_splash = nullptr;
    HandshakeTarget* m_splashTarget = nullptr;
    std::function<void()> m_showConfig;
    std::function<void()> m_updateSequence;
    std::function<void()> m_versionCheck;
    bool m_updateStarted = false;
    bool m_debugLogEnabled = false;
    std::string m_requestStamp;

    // Before the handshake, whose waits run on it.
    WorkerGroup m_workers;
    PageHandshake m_handshake;
    PageBridge m_bridge;
    GameStarter m_gameStarter;
    std::unique_ptr<browser::OffscreenBrowser> m_chrmosr;
    std::unique_ptr<PageHost> m_host;
    std::unique_ptr<CharForwarder> m_charForwarder;
};

} // namespace kelra::launcher
