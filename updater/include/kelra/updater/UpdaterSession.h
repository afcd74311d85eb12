#pragma once
// What every window of the updater does the same way, whatever draws it: the look it is
// given, the request stamp, the worker that runs the check, the order in which an outcome
// changes the window, and the program's end. A window supplies the few things only it can do
// (UpdaterView) and a queue onto its user-interface thread; the session does the rest.

#include "kelra/core/HttpClient.h"
#include "kelra/core/System.h"
#include "kelra/core/Taskbar.h"
#include "kelra/core/UiQueue.h"
#include "kelra/updater/ZulUpdater.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace kelra {

// The window's look, in client pixels. Every window of the updater draws these.
namespace updater_look {

struct Box
{
    int x, y, width, height;
};

inline constexpr const char* kWindowTitle = "_ZulLauncher";
inline constexpr const char* kApplicationTitle = "ZulLauncher";
inline constexpr int kWindowWidth = 300;
inline constexpr int kWindowHeight = 284;
inline constexpr Box kLogoBox{60, 56, 180, 100};
inline constexpr Box kCaptionBox{96, 162, 109, 18};
inline constexpr Box kInfoBox{8, 208, 284, 13};
// The logo's animation starts here, not at its first frame.
inline constexpr int kLogoFirstFrame = 31;
inline constexpr const char* kInfoFont = "Tahoma";
inline constexpr int kInfoPointSize = 8;
inline constexpr unsigned char kInfoRed = 255;
inline constexpr unsigned char kInfoGreen = 255;
inline constexpr unsigned char kInfoBlue = 198;
// The outcome stays this long on the screen before the program ends.
inline constexpr std::chrono::milliseconds kCloseDelay{3000};

} // namespace updater_look

struct ZulLauncherServices
{
    std::filesystem::path folder; // the installation folder
    std::string updateBaseUrl;
    std::string releasePublicKey; // ReleasePublicKey; empty: releases are not signed
    HttpClient* http = nullptr;
    System* system = nullptr;
    Taskbar* taskbar = nullptr;
    // Defaults: the error log beside the executable; _Exit(0) after the launcher's start;
    // the window's own way of leaving its event loop when the close timer fires.
    std::function<void(const std::string&)> log;
    std::function<void()> endProgram;
    std::function<void()> closeProgram;
    bool startCheck = true; // false: the window only, no worker (for looking at it)
};

// The window side of the seam. Every call comes on the user-interface thread.
class UpdaterView
{
public:
    virtual ~UpdaterView() = default;
    virtual void setInfoText(const std::string& text) = 0;
    // Keeps showing the frame the logo has reached.
    virtual void stopLogo() = 0;
    virtual void startCloseTimer(std::chrono::milliseconds delay) = 0;
    // The default end once the close timer fired: leave the event loop, status 0.
    virtual void leaveEventLoop() = 0;
};

class UpdaterSession final : private UpdaterHost
{
public:
    // ui runs work on the view's thread; both outlive the session.
    UpdaterSession(ZulLauncherServices services, UiQueue& ui, UpdaterView& view);
    // Joins the worker. The worker never waits for the user-interface thread, so this ends
    // once the check's running step does (the transfers have their own time limits).
    ~UpdaterSession() override;
    UpdaterSession(const UpdaterSession&) = delete;
    UpdaterSession& operator=(const UpdaterSession&) = delete;

    // The window's creation: makes the request stamp, then starts the check on the worker
    // (unless the services say not to). Once only.
    void start();
    // Waits until the worker has ended; the window calls it before its parts go.
    void join();
    // The close timer fired.
    void closeTimerFired();

    const std::string& requestStamp() const { return m_requestStamp; }
    bool checkFinished() const;

private:
    // UpdaterHost: called on the worker; window and taskbar work is queued to the view's
    // thread, in order.
    void ShowOutcome(const std::string& text) override;
    void ReportProgress(int maximum, int position) override;
    void TaskbarError() override;
    void LogError(const std::string& line) override;
    void Wait(std::chrono::milliseconds duration) override;
    void EndProgram() override;

    // Runs work on the view's thread unless the session has gone by then.
    void onUiThread(std::function<void()> work);

    ZulLauncherServices m_services;
    UiQueue& m_ui;
    UpdaterView& m_view;
    std::string m_requestStamp;
    std::unique_ptr<ZulUpdater> m_updater;
    std::thread m_worker;
    std::atomic<bool> m_finished{true};
    // Queued work holds a weak reference: what runs after the session has gone does nothing.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace kelra
