/*
 * Runs the two timed waits between the page's loading and the main window. Each wait is a worker
 * that holds the shared state, sleeps, and then posts its effect to the user-interface queue,
 * where the target is looked up and called. The state outlives the handshake for as long as a
 * worker needs it, and destruction cuts it off from the queue and the target.
 */
#include "kelra/bridge/PageHandshake.h"

#include "kelra/common/Thread.h"

#include <mutex>
#include <thread>

namespace kelra {

struct PageHandshake::State
{
    std::atomic<bool> pageReady{false};
    Wait wait;
    Spawn spawn;

    // Guarded by mutex: cleared when the handshake goes away, so a worker that wakes up
    // late posts nothing.
    std::mutex mutex;
    UiQueue* ui = nullptr;

    // User-interface thread only (posted work runs there).
    HandshakeTarget* target = nullptr;

    void post(std::function<void()> work)
    {
        // Held across the call to the queue, so the destructor cannot return while a worker is
        // still using it.
        std::lock_guard lock(mutex);
        if (ui)
            ui->post(std::move(work));
    }
};

PageHandshake::PageHandshake(UiQueue& ui, Wait wait, Spawn spawn)
    : m_state(std::make_shared<State>())
{
    m_state->spawn = spawn
                         ? std::move(spawn)
                         : Spawn([](std::function<void()> work) { TThread::Run(std::move(work)); });
    m_state->ui = &ui;
    m_state->wait =
        wait ? std::move(wait)
             : Wait([](std::chrono::milliseconds delay) {
                   std::this_thread::sleep_for(delay);
                   return true;
               });
}

PageHandshake::~PageHandshake()
{
    std::lock_guard lock(m_state->mutex);
    m_state->ui = nullptr;
    // Covers work that was posted before the destructor ran and is still queued: it finds no
    // target and does nothing.
    m_state->target = nullptr;
}

void PageHandshake::setTarget(HandshakeTarget* target)
{
    m_state->target = target;
}

void PageHandshake::loadEnded()
{
    m_state->spawn([state = m_state] {
        // The flag is read after the wait, so a page that announces itself 2 seconds into the 5
        // stops this watchdog too.
        if (!state->wait(kLoadWatchdog) || state->pageReady.load())
            return;
        state->post([state] {
            if (state->target)
                state->target->FailLoader();
        });
    });
}

void PageHandshake::launcherRead()
{
    // Set before the ready delay starts, so watchdogs that expire during those 3 seconds already
    // see the page as ready.
    m_state->pageReady.store(true);
    m_state->spawn([state = m_state] {
        if (!state->wait(kReadyDelay))
            return;
        state->post([state] {
            if (state->target)
                state->target->ExecuteLauncher();
        });
    });
}

bool PageHandshake::PageReady() const
{
    return m_state->pageReady.load();
}

} // namespace kelra
