#pragma once
// The updater's window: a small shaped emblem with the animated logo and one line of text.
// Its creation starts the check on a worker thread; the outcome stops the logo and closes the
// program three seconds later, a successful replacement ends the program at once.

#include "kelra/core/HttpClient.h"
#include "kelra/core/System.h"
#include "kelra/core/Taskbar.h"
#include "kelra/qtui/QtUiQueue.h"
#include "kelra/qtui/ShapedWindow.h"
#include "kelra/updater/ZulUpdater.h"

#include <QLabel>
#include <QMovie>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace kelra {

struct ZulLauncherServices
{
    std::filesystem::path folder; // the installation folder
    std::string updateBaseUrl;
    HttpClient* http = nullptr;
    System* system = nullptr;
    Taskbar* taskbar = nullptr;
    // Defaults: the error log beside the executable; _Exit(0) after the launcher's start;
    // leaving the event loop when the close timer fires.
    std::function<void(const std::string&)> log;
    std::function<void()> endProgram;
    std::function<void()> closeProgram;
    bool startCheck = true; // false: the window only, no worker (for looking at it)
};

class T_ZulLauncher : public ShapedWindow, private UpdaterHost
{
    Q_OBJECT

public:
    explicit T_ZulLauncher(ZulLauncherServices services, QWidget* parent = nullptr);
    // Waits for a running check to finish: its last steps still talk to the window.
    ~T_ZulLauncher() override;

    QLabel* INFO = nullptr;
    QLabel* LOGO = nullptr;
    QLabel* DESC_LOGO = nullptr;
    QMovie* LogoMovie = nullptr;
    QTimer* TimerToClose = nullptr;

    const std::string& requestStamp() const { return m_requestStamp; }
    bool checkFinished() const { return m_finished->load(); }

    // UpdaterHost: callable from any thread; window and taskbar work runs on the UI thread.
    void ShowOutcome(const std::string& text) override;
    void ReportProgress(int maximum, int position) override;
    void TaskbarError() override;

private:
    void FormCreate();
    void TimerToCloseTimer();
    void LogError(const std::string& line) override;
    void Wait(std::chrono::milliseconds duration) override;
    void EndProgram() override;

    ZulLauncherServices m_services;
    std::string m_requestStamp;
    QtUiQueue m_ui;
    std::unique_ptr<ZulUpdater> m_updater;
    std::shared_ptr<std::atomic<bool>> m_finished = std::make_shared<std::atomic<bool>>(true);
};

} // namespace kelra
