// Worker threads with an owner: the stop request, the bounded wait, and workers that return
// after their owner gave up waiting.
#include "kelra/common/Workers.h"

#include <atomic>
#include <cstdint>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace kelra {
namespace {

using namespace std::chrono_literals;

// Far longer than anything here takes; only reached when something is wrong.
constexpr auto kGenerous = 60s;

TEST(StopRequest, AWaitEndsWhenTheStopIsRequested)
{
    StopRequest stop;
    EXPECT_TRUE(stop.waitFor(1ms)); // nothing requested: the whole delay passes
    std::promise<bool> waited;
    std::thread waiter([&] { waited.set_value(stop.waitFor(kGenerous)); });
    stop.request();
    auto result = waited.get_future();
    ASSERT_EQ(result.wait_for(kGenerous), std::future_status::ready);
    EXPECT_FALSE(result.get());
    waiter.join();
    EXPECT_TRUE(stop.requested());
    EXPECT_FALSE(stop.waitFor(kGenerous)); // once requested, waits end at once
}

TEST(WorkerGroup, WorkersThatLookAtTheStopAreJoined)
{
    WorkerGroup group;
    std::atomic<int> ended{0};
    std::promise<void> bothWaiting;
    std::atomic<int> waiting{0};
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(group.start([&] {
            if (++waiting == 2)
                bothWaiting.set_value();
            group.stopRequest().waitFor(kGenerous);
            ++ended;
        }));
    }
    bothWaiting.get_future().wait();
    EXPECT_EQ(group.running(), 2u);
    EXPECT_TRUE(group.stopAndWait(kGenerous));
    EXPECT_EQ(ended.load(), 2);
    EXPECT_EQ(group.running(), 0u);
}

TEST(WorkerGroup, NothingStartsOnceTheStopWasRequested)
{
    WorkerGroup group;
    group.requestStop();
    bool ran = false;
    EXPECT_FALSE(group.start([&] { ran = true; }));
    EXPECT_TRUE(group.stopAndWait(kGenerous));
    EXPECT_FALSE(ran);
}

TEST(WorkerGroup, AnEscapedErrorEndsOnlyItsWorker)
{
    WorkerGroup group;
    ASSERT_TRUE(group.start([] { throw std::runtime_error("lost"); }));
    std::atomic<bool> second{false};
    ASSERT_TRUE(group.start([&] { second = true; }));
    EXPECT_TRUE(group.stopAndWait(kGenerous));
    EXPECT_TRUE(second.load());
}

TEST(WorkerGroup, AWorkerStuckPastTheBoundIsLeftBehindSafely)
{
    // The worker ignores the stop until the test lets it go: the bounded wait reports it, and
    // the worker may still return after its group is gone.
    auto release = std::make_shared<std::promise<void>>();
    auto returned = std::make_shared<std::promise<void>>();
    {
        WorkerGroup group;
        ASSERT_TRUE(group.start([gate = release->get_future().share(), returned] {
            gate.wait();
            returned->set_value();
        }));
        EXPECT_FALSE(group.stopAndWait(20ms));
        EXPECT_EQ(group.running(), 1u);
    } // the destructor does not wait again for a worker left behind
    release->set_value();
    EXPECT_EQ(returned->get_future().wait_for(kGenerous), std::future_status::ready);
}

// The bytes of this process's address space (the sum of its mappings).
std::intmax_t MappedBytes()
{
    std::ifstream maps("/proc/self/maps");
    std::intmax_t total = 0;
    for (std::string line; std::getline(maps, line);) {
        const auto dash = line.find('-');
        const auto space = line.find(' ');
        if (dash == std::string::npos || space == std::string::npos || space < dash)
            continue;
        total += static_cast<std::intmax_t>(
            std::stoull(line.substr(dash + 1, space - dash - 1), nullptr, 16) -
            std::stoull(line.substr(0, dash), nullptr, 16));
    }
    return total;
}

TEST(WorkerGroup, FinishedWorkersAreJoinedAsNewOnesStart)
{
    // A thread that has ended keeps its stack (megabytes) until it is joined; a joined one's
    // stack serves the next thread. Workers started one after another, each once the one
    // before has returned, so need one or two stacks however many have run.
    WorkerGroup group;
    const auto runOne = [&group] {
        auto done = std::make_shared<std::promise<void>>();
        auto finished = done->get_future();
        ASSERT_TRUE(group.start([done] { done->set_value(); }));
        finished.wait();
        const auto deadline = std::chrono::steady_clock::now() + kGenerous;
        while (group.running() != 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        ASSERT_EQ(group.running(), 0u);
    };
    for (int i = 0; i < 5; ++i) // the first stacks, then reused
        runOne();
    const std::intmax_t before = MappedBytes();
    constexpr int kWorkers = 100;
    for (int i = 0; i < kWorkers; ++i)
        runOne();
    const std::intmax_t grown = MappedBytes() - before;
    EXPECT_LT(grown, std::intmax_t{32} << 20)
        << "the address space grew by " << (grown >> 20) << " MiB over " << kWorkers
        << " workers: ended threads were not joined";
    EXPECT_TRUE(group.stopAndWait(kGenerous));
}

} // namespace
} // namespace kelra
