#pragma once
// Worker threads with an owner. The owner (an object that outlives every worker it starts,
// the launcher's main window) hands each worker a shared stop request: long work looks at it
// between items and inside transfers, unpacks and scans, and waits made on it end early. When
// the owner goes away it raises the request and waits, for a bounded time, until the workers
// have returned, so no worker touches what the owner's destruction takes down.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace kelra {

// Raised once, never lowered. Any thread may ask or wait.
class StopRequest
{
public:
    void request();
    bool requested() const;
    // Waits delay, or less when the stop is requested meanwhile. True when the whole delay
    // passed without a stop request.
    bool waitFor(std::chrono::milliseconds delay) const;

private:
    mutable std::mutex m_mutex; // only for waits: asking is a plain load, made per data block
    mutable std::condition_variable m_changed;
    std::atomic<bool> m_requested{false};
};

// What long work throws to leave early once the stop was requested.
class StopRequested : public std::runtime_error
{
public:
    StopRequested() : std::runtime_error("stop requested") {}
};

class WorkerGroup
{
public:
    WorkerGroup();
    // Requests the stop and waits for every worker not yet left behind by stopAndWait, without
    // a bound: an owner that must not block for long calls stopAndWait first.
    ~WorkerGroup();
    WorkerGroup(const WorkerGroup&) = delete;
    WorkerGroup& operator=(const WorkerGroup&) = delete;

    // Runs work on a new thread. False when the stop was already requested or no thread could
    // be started; the work is then not run. An error escaping the work ends its thread quietly.
    bool start(std::function<void()> work);

    // Requests the stop and waits up to bound for the running workers to return. True when
    // they all did (their threads are joined); false when some are still running: those are
    // left to the process's end, and their owner must not take down what they use.
    bool stopAndWait(std::chrono::milliseconds bound);

    std::size_t running() const;

    const StopRequest& stopRequest() const;
    void requestStop();

private:
    struct State;
    // Shared with the threads, so a worker left behind past the bound never touches freed
    // memory when it finally returns.
    std::shared_ptr<State> m_state;
};

} // namespace kelra
