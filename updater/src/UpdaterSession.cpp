/*
 * Runs the check on one worker thread and passes its results to the window. ZulUpdater calls the
 * host methods on that worker; text, logo, timer and taskbar changes are posted to the view's
 * queue, while logging, waiting and ending the program happen on the worker itself.
 */
#include "kelra/updater/UpdaterSession.h"

#include "kelra/common/ErrorLog.h"
#include "kelra/common/ServerLists.h"

#include <cstdlib>

namespace kelra {

UpdaterSession::UpdaterSession(ZulLauncherServices services, UiQueue& ui, UpdaterView& view)
    : m_services(std::move(services)), m_ui(ui), m_view(view)
{
}

UpdaterSession::~UpdaterSession()
{
    // Must come before the members go: the worker uses m_updater, and destroying a joinable
    // std::thread terminates the process.
    join();
}

void UpdaterSession::start()
{
    // The stamp is made before the worker starts, so it is there whenever the worker needs it.
    m_requestStamp = MakeRequestStamp();
    // Without a worker m_finished keeps its initial true, so checkFinished() does not wait for a
    // check that was not started.
    if (!m_services.startCheck || !m_services.http || !m_services.system || m_worker.joinable())
        return;
    m_updater = std::make_unique<ZulUpdater>(
        UpdaterSetup{m_services.folder, m_services.updateBaseUrl, m_requestStamp,
                     m_services.releasePublicKey},
        *m_services.http, *m_services.system, static_cast<UpdaterHost&>(*this));
    // Cleared before the thread exists; afterwards it could overwrite the true a quick worker had
    // already stored.
    m_finished.store(false);
    m_worker = std::thread([this]() {
        m_updater->CheckForUpdate();
        m_finished.store(true);
    });
}

void UpdaterSession::join()
{
    if (m_worker.joinable())
        m_worker.join();
}

bool UpdaterSession::checkFinished() const
{
    return m_finished.load();
}

void UpdaterSession::closeTimerFired()
{
    if (m_services.closeProgram) {
        m_services.closeProgram();
        return;
    }
    m_view.leaveEventLoop();
}

void UpdaterSession::onUiThread(std::function<void()> work)
{
    std::weak_ptr<int> alive = m_alive;
    m_ui.post([alive, work = std::move(work)]() {
        if (alive.lock())
            work();
    });
}

void UpdaterSession::ShowOutcome(const std::string& text)
{
    // Captures a copy of the text, since the caller's string may be gone when the queue runs this.
    onUiThread([this, text]() {
        m_view.setInfoText(text);
        m_view.stopLogo();
        m_view.startCloseTimer(updater_look::kCloseDelay);
    });
}

void UpdaterSession::ReportProgress(int maximum, int position)
{
    Taskbar* taskbar = m_services.taskbar;
    if (!taskbar)
        return;
    onUiThread([taskbar, maximum, position]() { ReportTaskbarProgress(*taskbar, maximum, position); });
}

void UpdaterSession::TaskbarError()
{
    Taskbar* taskbar = m_services.taskbar;
    if (!taskbar)
        return;
    onUiThread([taskbar]() { taskbar->setState(tsError); });
}

void UpdaterSession::LogError(const std::string& line)
{
    if (m_services.log) {
        m_services.log(line);
        return;
    }
    try {
        WriteErrorLog(line);
    } catch (...) {
        // A log that cannot be written must not keep the outcome from the player.
    }
}

void UpdaterSession::Wait(std::chrono::milliseconds duration)
{
    std::this_thread::sleep_for(duration);
}

void UpdaterSession::EndProgram()
{
    if (m_services.endProgram) {
        m_services.endProgram();
        return;
    }
    // _Exit runs no destructors or atexit handlers, so the worker can end the process without
    // being joined.
    std::_Exit(0);
}

} // namespace kelra
