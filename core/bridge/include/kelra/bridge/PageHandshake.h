#pragma once
// The start-up handshake with the news page: every load end arms a watchdog that fails the
// splash unless the page has announced itself; the announcement hands over to the main
// window after a delay. Both waits run on worker threads of their own; what they do to the
// windows is posted to the user-interface thread.

#include "kelra/core/UiQueue.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

namespace kelra {

// The splash's two ways out of the connecting state; called on the user-interface thread.
class HandshakeTarget
{
public:
    virtual ~HandshakeTarget() = default;
    virtual void FailLoader() = 0;
    virtual void ExecuteLauncher() = 0;
};

class PageHandshake
{
public:
    // Waits the delay; false when the wait was cut short (the owner is stopping its workers),
    // and the worker then leaves without touching the windows.
    using Wait = std::function<bool(std::chrono::milliseconds)>;
    using Spawn = std::function<void(std::function<void()>)>;

    static constexpr std::chrono::milliseconds kReadyDelay{3000};
    static constexpr std::chrono::milliseconds kLoadWatchdog{5000};

    // wait: how a worker thread waits (a plain sleep when empty); spawn: how a worker starts
    // (a TThread nobody waits for when empty). The launcher hands the main window's worker
    // group and its stop request, so closing the window ends and joins the waits; tests hand
    // their own to control both.
    explicit PageHandshake(UiQueue& ui, Wait wait = {}, Spawn spawn = {});
    // Work still waiting on a worker thread is dropped from then on.
    ~PageHandshake();
    PageHandshake(const PageHandshake&) = delete;
    PageHandshake& operator=(const PageHandshake&) = delete;

    // User-interface thread. The target may be set after load ends were reported.
    void setTarget(HandshakeTarget* target);

    // A page (or frame) load ended: one watchdog per call.
    void loadEnded();
    // "app.LauncherRead": PageReady becomes 1 (for good) and a ready delay starts.
    void launcherRead();

    bool PageReady() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace kelra
