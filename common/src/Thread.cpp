#include "kelra/common/Thread.h"

#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace kelra {

namespace {

// Never destroyed: detached workers may still enter it while the process is exiting.
std::recursive_mutex& threadLock()
{
    static auto* lock = new std::recursive_mutex;
    return *lock;
}

// What the system reports as the exit code of a thread that is still running; the routine
// records it just before the thread ends, as the original module did.
constexpr std::uint32_t kStillActive = 259;

} // namespace

struct ThreadAccess
{
    static void finish(TThread* owner)
    {
        owner->m_exitCode.store(kStillActive);
        owner->m_terminated.store(true);
    }
};

struct TThread::State
{
    std::mutex mutex;
    TThread* owner = nullptr; // cleared when the object is destroyed first
};

TThread::TThread(TThreadProcedure threadProcedure, std::uint32_t /*creationFlags*/)
{
    m_state = std::make_shared<State>();
    m_state->owner = this;
    // The thread holds its own reference to the shared state, so the object may go first.
    auto state = m_state;
    try {
        std::thread worker([state, procedure = std::move(threadProcedure)]() mutable {
            {
                std::lock_guard guard(state->mutex);
                if (state->owner)
                    state->owner->m_terminated.store(false);
            }
            try {
                procedure();
            } catch (...) {
                // An error escaping the procedure ends the thread quietly.
            }
            std::lock_guard guard(state->mutex);
            if (state->owner)
                ThreadAccess::finish(state->owner);
        });
        m_threadId = std::hash<std::thread::id>{}(worker.get_id());
        m_threadHandle = static_cast<std::uint64_t>(worker.native_handle());
        worker.detach();
    } catch (const std::system_error&) {
        m_threadHandle = 0;
    }
}

TThread::~TThread()
{
    std::lock_guard guard(m_state->mutex);
    m_state->owner = nullptr;
}

void TThread::Synchronize(const TSynchronizeProcedure& procedure)
{
    std::lock_guard guard(threadLock());
    procedure();
}

void TThread::Lock()
{
    threadLock().lock();
}

void TThread::Unlock()
{
    threadLock().unlock();
}

void TThread::Run(TThreadProcedure threadProcedure)
{
    // The object is dropped at once: the thread does not depend on it.
    TThread worker(std::move(threadProcedure));
}

} // namespace kelra
