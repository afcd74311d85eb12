#include "kelra/common/Workers.h"

#include <list>
#include <system_error>
#include <utility>
#include <vector>

namespace kelra {

void StopRequest::request()
{
    {
        // Set under the lock, so a waiter cannot miss it between its check and its sleep.
        std::lock_guard lock(m_mutex);
        m_requested.store(true);
    }
    m_changed.notify_all();
}

bool StopRequest::requested() const
{
    return m_requested.load();
}

bool StopRequest::waitFor(std::chrono::milliseconds delay) const
{
    std::unique_lock lock(m_mutex);
    return !m_changed.wait_for(lock, delay, [this] { return m_requested.load(); });
}

struct WorkerGroup::State
{
    struct Worker
    {
        std::thread thread;
        bool done = false;
    };

    StopRequest stop;
    std::mutex mutex;
    std::condition_variable workerEnded;
    std::list<Worker> workers; // the threads not yet joined nor left behind
    std::size_t running = 0;   // workers whose work has not returned, left-behind ones included
    bool leftBehind = false;

    // Joins the threads whose work has returned. Called with lock held; the joins happen
    // without it (a finished worker may still be between its last line and its thread's end).
    void joinFinished(std::unique_lock<std::mutex>& lock)
    {
        std::vector<std::thread> finished;
        for (auto it = workers.begin(); it != workers.end();) {
            if (it->done) {
                finished.push_back(std::move(it->thread));
                it = workers.erase(it);
            } else {
                ++it;
            }
        }
        lock.unlock();
        for (auto& thread : finished) {
            if (thread.joinable())
                thread.join();
        }
        lock.lock();
    }
};

WorkerGroup::WorkerGroup() : m_state(std::make_shared<State>()) {}

WorkerGroup::~WorkerGroup()
{
    m_state->stop.request();
    std::unique_lock lock(m_state->mutex);
    if (!m_state->leftBehind)
        m_state->workerEnded.wait(lock, [this] { return m_state->running == 0; });
    m_state->joinFinished(lock);
    for (auto& worker : m_state->workers) {
        if (worker.thread.joinable())
            worker.thread.detach();
    }
}

bool WorkerGroup::start(std::function<void()> work)
{
    std::unique_lock lock(m_state->mutex);
    // Workers that have returned are joined here, so a long run does not collect threads
    // (every page load starts one).
    m_state->joinFinished(lock);
    if (m_state->stop.requested())
        return false;
    auto worker = m_state->workers.emplace(m_state->workers.end());
    try {
        worker->thread = std::thread([state = m_state, worker, job = std::move(work)] {
            try {
                job();
            } catch (...) {
                // The work reports its own failures; an escaped error ends the thread quietly.
            }
            {
                std::lock_guard guard(state->mutex);
                worker->done = true;
                --state->running;
            }
            state->workerEnded.notify_all();
        });
    } catch (const std::system_error&) {
        m_state->workers.erase(worker);
        return false;
    }
    ++m_state->running;
    return true;
}

bool WorkerGroup::stopAndWait(std::chrono::milliseconds bound)
{
    m_state->stop.request();
    std::unique_lock lock(m_state->mutex);
    const bool allEnded =
        m_state->workerEnded.wait_for(lock, bound, [this] { return m_state->running == 0; });
    m_state->joinFinished(lock);
    if (!allEnded) {
        // Still at work past the bound: they run on to the process's end on their own (their
        // entries stay, for them to mark when they return).
        for (auto& worker : m_state->workers) {
            if (worker.thread.joinable())
                worker.thread.detach();
        }
        m_state->leftBehind = true;
    }
    return allEnded;
}

const StopRequest& WorkerGroup::stopRequest() const
{
    return m_state->stop;
}

void WorkerGroup::requestStop()
{
    m_state->stop.request();
}

std::size_t WorkerGroup::running() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->running;
}

} // namespace kelra
