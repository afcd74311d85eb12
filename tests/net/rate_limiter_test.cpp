// The shared bandwidth cap's arithmetic on a fake clock, and its waiting on the real one.

#include "kelra/net/RateLimiter.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using kelra::RateLimiter;
using namespace std::chrono_literals;

// Checks when the limiter lets bytes through, first as pure arithmetic and then with real threads.
// reserve takes an offer time and returns the time the chunk may pass, so the table needs no
// sleeping; admit does the waiting and returns false once its stop callback says so. The steps of
// a case share one limiter, and each result depends on the ones before it.
TEST(RateLimiter, ChunksPassAtTheRateAfterAShortBurst)
{
    using Clock = RateLimiter::Clock;
    const Clock::time_point t0 = Clock::time_point{} + 1h;
    struct Step
    {
        Clock::duration at;    // when the chunk is offered, after t0
        std::int64_t bytes;
        Clock::duration passes; // when it may pass, after t0
    };
    struct Case
    {
        const char* name;
        std::int64_t rate;
        std::vector<Step> steps;
    };
    // At 1000 bytes/s the 100 ms burst is worth 100 bytes. A 1000-byte chunk costs 1 s and passes
    // at 900 ms; two of 500 pass at 400 ms and 900 ms. After idling until 5 s, 300 bytes cost 300
    // ms less the burst and pass at 5200 ms.
    const std::vector<Case> cases = {
        {"no cap passes everything at once", 0, {{0ms, 1 << 30, 0ms}, {0ms, 1 << 30, 0ms}}},
        {"within the burst passes at once", 1000, {{0ms, 100, 0ms}}},
        {"a big chunk waits for its cost beyond the burst", 1000, {{0ms, 1000, 900ms}}},
        {"chunks queue behind each other", 1000, {{0ms, 500, 400ms}, {0ms, 500, 900ms}}},
        {"a chunk offered later than the clock waits its own cost",
         1000,
         {{0ms, 100, 0ms}, {5s, 300, 5200ms}}},
        {"an idle stretch earns no more than the burst",
         1000,
         {{0ms, 100, 0ms}, {10s, 100, 10s}, {10s, 100, 10100ms}}},
        {"fast rates in whole nanoseconds", std::int64_t{1} << 30, {{0ms, 1 << 30, 900ms}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RateLimiter limiter(c.rate, 100ms);
        for (const auto& s : c.steps) {
            const auto passes = limiter.reserve(s.bytes, t0 + s.at);
            EXPECT_NEAR(std::chrono::duration<double>(passes - t0).count(),
                        std::chrono::duration<double>(s.passes).count(), 1e-6)
                << s.bytes << " bytes offered at "
                << std::chrono::duration<double>(s.at).count() << " s";
        }
    }
}

TEST(RateLimiter, SeveralThreadsShareOneRate)
{
    // 4 threads × 10 chunks of 1,000 bytes at 100,000 bytes/s: the last one cannot pass before
    // 40,000 bytes' cost less the burst, whichever thread offers it.
    RateLimiter limiter(100000, 10ms);
    const auto start = RateLimiter::Clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            for (int k = 0; k < 10; ++k)
                limiter.admit(1000, {});
        });
    for (auto& t : threads)
        t.join();
    // 40,000 bytes at 100,000 bytes/s take 400 ms, less the 10 ms burst.
    EXPECT_GE(RateLimiter::Clock::now() - start, 390ms);
}

TEST(RateLimiter, AWaitEndsSoonAfterTheStopRequest)
{
    RateLimiter limiter(1000, 0ms);
    std::atomic<bool> stop{false};
    std::thread stopper([&] {
        std::this_thread::sleep_for(50ms);
        stop = true;
    });
    const auto start = RateLimiter::Clock::now();
    // 3,600,000 bytes at 1000 bytes/s would take 3600 s with no burst to shorten it, so only the
    // stop can end the wait within the 5 seconds allowed below.
    EXPECT_FALSE(limiter.admit(3600 * 1000, [&] { return stop.load(); })); // an hour's worth
    stopper.join();
    EXPECT_LT(RateLimiter::Clock::now() - start, 5s);
}
