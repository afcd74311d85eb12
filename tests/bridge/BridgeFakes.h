#pragma once
// Fakes at the bridge's interfaces: a UI queue the test drains by hand (the test thread
// plays the user-interface thread), workers the test joins, and waits the test releases.

#include "kelra/bridge/PageBridge.h"
#include "kelra/bridge/PageHandshake.h"
#include "kelra/core/UiQueue.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelra::test {

inline constexpr auto kGenerous = std::chrono::seconds(30);

class ManualUiQueue : public UiQueue
{
public:
    void post(std::function<void()> work) override
    {
        std::lock_guard lock(m_mutex);
        m_work.push_back(std::move(work));
    }
    // Runs what was posted so far, in order; returns how many ran.
    int runPending()
    {
        std::vector<std::function<void()>> work;
        {
            std::lock_guard lock(m_mutex);
            work.swap(m_work);
        }
        for (auto& w : work)
            w();
        return static_cast<int>(work.size());
    }

private:
    std::mutex m_mutex;
    std::vector<std::function<void()>> m_work;
};

// Each wait blocks until the test releases it (as a full wait) or cuts it short (as a stop);
// the waits asked for are recorded.
class Gate
{
public:
    PageHandshake::Wait waitFunction()
    {
        return [this](std::chrono::milliseconds delay) {
            std::unique_lock lock(m_mutex);
            m_requested.push_back(delay);
            m_changed.notify_all();
            m_changed.wait(lock, [&] { return m_released > 0 || m_cut > 0; });
            if (m_cut > 0) {
                --m_cut;
                return false;
            }
            --m_released;
            return true;
        };
    }
    // Blocks until `count` waits have started; false after a generous timeout.
    bool awaitWaiters(std::size_t count)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, kGenerous, [&] { return m_requested.size() >= count; });
    }
    void release(int count = 1)
    {
        std::lock_guard lock(m_mutex);
        m_released += count;
        m_changed.notify_all();
    }
    void cut(int count = 1)
    {
        std::lock_guard lock(m_mutex);
        m_cut += count;
        m_changed.notify_all();
    }
    std::vector<std::chrono::milliseconds> requested()
    {
        std::lock_guard lock(m_mutex);
        return m_requested;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::chrono::milliseconds> m_requested;
    int m_released = 0;
    int m_cut = 0;
};

// Workers on plain threads the test can join, so "nothing happened" is a settled fact.
class Workers
{
public:
    ~Workers() { joinAll(); }
    PageHandshake::Spawn spawnFunction()
    {
        return [this](std::function<void()> work) {
            std::lock_guard lock(m_mutex);
            m_threads.emplace_back(std::move(work));
        };
    }
    void joinAll()
    {
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(m_mutex);
            threads.swap(m_threads);
        }
        for (auto& t : threads)
            t.join();
    }

private:
    std::mutex m_mutex;
    std::vector<std::thread> m_threads;
};

class RecordingTarget : public HandshakeTarget
{
public:
    void FailLoader() override { calls.push_back("FailLoader"); }
    void ExecuteLauncher() override { calls.push_back("ExecuteLauncher"); }
    std::vector<std::string> calls;
};

class RecordingActions : public BridgeActions
{
public:
    void ShowConfig() override { calls.push_back("ShowConfig"); }
    void Minimize() override { calls.push_back("Minimize"); }
    void CloseLauncher() override { calls.push_back("CloseLauncher"); }
    void OpenWebAddress(const std::string& address) override
    {
        calls.push_back("OpenWebAddress " + address);
    }
    void PlayGame() override { calls.push_back("PlayGame"); }
    void AcceptTerms() override { calls.push_back("AcceptTerms"); }
    std::vector<std::string> calls;
};

} // namespace kelra::test
