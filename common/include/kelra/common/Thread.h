#pragma once
// The programs' own worker thread: runs one procedure once on a new system thread and is
// never waited for. Synchronize/Lock/Unlock serialise callers on one process-wide,
// re-entrant lock; they do not switch threads.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace kelra {

using TThreadProcedure = std::function<void()>;
using TSynchronizeProcedure = std::function<void()>;

class TThread
{
public:
    // Starts the thread at once. creationFlags is kept for callers' symmetry; every caller
    // passes 0. A thread that cannot be created leaves ThreadHandle() at 0.
    explicit TThread(TThreadProcedure threadProcedure, std::uint32_t creationFlags = 0);
    virtual ~TThread(); // neither waits for nor stops the thread

    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    bool Terminated() const { return m_terminated.load(); }
    std::uint64_t ThreadHandle() const { return m_threadHandle; }
    std::uint64_t ThreadID() const { return m_threadId; }
    std::uint32_t ExitCode() const { return m_exitCode.load(); }
    void* Data() const { return m_data; }
    void SetData(void* data) { m_data = data; }

    static void Synchronize(const TSynchronizeProcedure& procedure);
    static void Lock();
    static void Unlock();

    // Starts a detached worker and forgets it; what every caller in both programs does.
    static void Run(TThreadProcedure threadProcedure);

private:
    struct State;
    std::shared_ptr<State> m_state; // shared with the running thread
    std::uint64_t m_threadHandle = 0;
    std::uint64_t m_threadId = 0;
    std::atomic<std::uint32_t> m_exitCode{0};
    std::atomic<bool> m_terminated{false};
    void* m_data = nullptr;

    friend struct ThreadAccess;
};

} // namespace kelra
