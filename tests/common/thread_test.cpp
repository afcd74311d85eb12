#include "kelra/common/Thread.h"
#include "kelra/test/ChildProcess.h"
#include "kelra/test/TempDir.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <iterator>
#include <stdexcept>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

using kelra::TThread;
using namespace std::chrono_literals;

// Waits (generously: CI machines are slow) until the condition holds.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = 30s)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

TEST(Thread, RunsTheProcedureOnceOnItsOwnThread)
{
    std::atomic<int> calls{0};
    std::promise<std::thread::id> ranOn;
    TThread thread([&] {
        ++calls;
        ranOn.set_value(std::this_thread::get_id());
    });
    EXPECT_NE(thread.ThreadHandle(), 0u);
    EXPECT_NE(ranOn.get_future().get(), std::this_thread::get_id());
    ASSERT_TRUE(eventually([&] { return thread.Terminated(); }));
    EXPECT_EQ(calls.load(), 1);
    int marker = 0;
    thread.SetData(&marker);
    EXPECT_EQ(thread.Data(), &marker);
}

TEST(Thread, RaisingProcedureEndsTheThreadQuietly)
{
    struct Case
    {
        const char* name;
        std::function<void()> body;
    };
    const Case cases[] = {
        {"std::exception", [] { throw std::runtime_error("boom"); }},
        {"int", [] { throw 42; }},
        {"returns", [] {}},
    };
    for (const auto& c : cases) {
        TThread thread(c.body);
        EXPECT_TRUE(eventually([&] { return thread.Terminated(); })) << c.name;
        // The code a running thread reports, recorded just before it ends.
        EXPECT_EQ(thread.ExitCode(), 259u) << c.name;
    }
}

TEST(Thread, ObjectMayGoFirstAndTheThreadRunsToItsEnd)
{
    std::atomic<bool> go{false};
    std::atomic<bool> done{false};
    {
        TThread thread([&] {
            while (!go)
                std::this_thread::sleep_for(1ms);
            done = true;
        });
    }
    go = true;
    EXPECT_TRUE(eventually([&] { return done.load(); }));
    TThread::Run([&] { done = false; });
    EXPECT_TRUE(eventually([&] { return !done.load(); }));
}

TEST(Thread, SynchronizeRunsOneCallerAtATimeOnTheCallersThread)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 50;
    int inside = 0; // deliberately unprotected: only the lock keeps it consistent
    int most = 0;
    int total = 0;
    std::atomic<int> wrongThread{0};
    std::atomic<int> finished{0};
    for (int t = 0; t < kThreads; ++t) {
        TThread::Run([&] {
            const auto me = std::this_thread::get_id();
            for (int i = 0; i < kRounds; ++i) {
                TThread::Synchronize([&] {
                    if (std::this_thread::get_id() != me)
                        ++wrongThread;
                    most = std::max(most, ++inside);
                    std::this_thread::sleep_for(50us);
                    ++total;
                    --inside;
                });
            }
            ++finished;
        });
    }
    ASSERT_TRUE(eventually([&] { return finished.load() == kThreads; }, 60s));
    TThread::Lock();
    EXPECT_EQ(most, 1);
    EXPECT_EQ(total, kThreads * kRounds);
    TThread::Unlock();
    EXPECT_EQ(wrongThread.load(), 0);
}

TEST(Thread, SynchronizePassesErrorsOnAndLeavesTheLock)
{
    EXPECT_THROW(TThread::Synchronize([] { throw std::runtime_error("from the procedure"); }),
                 std::runtime_error);
    // The lock is free: another thread gets it.
    std::atomic<bool> entered{false};
    TThread::Run([&] { TThread::Synchronize([&] { entered = true; }); });
    EXPECT_TRUE(eventually([&] { return entered.load(); }));
}

// The kernel's state of one of this process's threads: 'S' while it sleeps (as one blocked
// on a lock does), 'R' once woken; '?' when it cannot be read (it has ended).
char ThreadState(pid_t tid)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)),
                           std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}

TEST(Thread, LockIsReentrantAndExcludesOtherThreads)
{
    std::atomic<bool> entered{false};
    std::atomic<pid_t> waiter{0};
    TThread::Lock();
    TThread::Lock();
    TThread::Synchronize([] {}); // the holder enters again
    TThread::Run([&] {
        waiter = static_cast<pid_t>(::syscall(SYS_gettid));
        TThread::Synchronize([&] { entered = true; });
    });
    // Asleep in the lock, the only place where that thread can wait.
    ASSERT_TRUE(eventually([&] { return waiter != 0 && ThreadState(waiter) == 'S'; }));
    EXPECT_FALSE(entered.load());
    TThread::Unlock();
    // A release wakes the sleeper inside the unlock call itself: still asleep now, the lock
    // was not released.
    EXPECT_EQ(ThreadState(waiter), 'S') << "held twice, left once";
    EXPECT_FALSE(entered.load()) << "held twice, left once";
    TThread::Unlock();
    EXPECT_TRUE(eventually([&] { return entered.load(); }));
}

// Workers that still log, checksum and take the lock while main returns: the process ends
// normally every time.
TEST(Thread, WorkersStillRunningAtExitDoNotCrashTheProcess)
{
    kelra::test::TempDir dir;
    std::filesystem::copy_file(COMMON_CHILD, dir / "child");
    const auto data = dir.write("data.bin", std::string(300000, 'x'));
    for (int round = 0; round < 8; ++round) {
        const auto r =
            kelra::test::RunProcess({(dir / "child").string(), "outlive", data.string()});
        EXPECT_TRUE(r.exited) << "round " << round << " signal " << r.signal << " " << r.output;
        EXPECT_EQ(r.exitCode, 0) << "round " << round << " " << r.output;
    }
}

} // namespace
