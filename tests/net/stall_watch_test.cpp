// The stall rule on made-up clock readings: what a dripping, a bursting, a paused and a
// healthy server look like to it, and when it gives up on each.

#include "kelra/net/StallWatch.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using kelra::StallWatch;
using namespace std::chrono_literals;

namespace {

struct Reading
{
    std::chrono::milliseconds at; // since the connection was made
    std::int64_t total;
};

// One reading a second for `seconds` seconds, `perSecond` bytes each second.
std::vector<Reading> Steady(int seconds, std::int64_t perSecond)
{
    std::vector<Reading> out;
    for (int s = 1; s <= seconds; ++s)
        out.push_back({std::chrono::seconds(s), perSecond * s});
    return out;
}

// `burst` bytes at once every `every` seconds, read four times a second, for `seconds`.
std::vector<Reading> Bursts(int seconds, int every, std::int64_t burst)
{
    std::vector<Reading> out;
    for (int q = 1; q <= seconds * 4; ++q)
        out.push_back({std::chrono::milliseconds(250 * q), burst * (q / (4 * every))});
    return out;
}

} // namespace

TEST(StallWatch, GivesUpWhenTheRateOverTheWholeWindowIsBelowTheFloor)
{
    struct Case
    {
        const char* name;
        std::vector<Reading> readings;
        // When the watch must first report a stall, or never (-1).
        std::chrono::milliseconds stalledAt;
    };
    std::vector<Reading> pauseAfterBurst = {{1s, 100000}};
    for (int s = 2; s <= 40; ++s)
        pauseAfterBurst.push_back({std::chrono::seconds(s), 100000});
    std::vector<Reading> recovers = Steady(10, 0);
    for (int s = 11; s <= 90; ++s)
        recovers.push_back({std::chrono::seconds(s), 4000 * (s - 10)});
    const std::vector<Case> cases = {
        {"nothing at all", Steady(40, 0), 30s},
        {"a byte a second", Steady(40, 1), 30s},
        {"just under the floor", Steady(40, 1023), 30s},
        {"at the floor", Steady(90, 1024), -1ms},
        {"fast", Steady(90, 1 << 20), -1ms},
        // Each burst looks fast over a few seconds; over the window it is far too little.
        {"6 KiB every 29 s", Bursts(40, 29, 6144), 30s},
        {"plenty every 20 s", Bursts(90, 20, 40000), -1ms},
        // A whole window after the last byte, not a whole window after the start.
        {"a burst, then silence", pauseAfterBurst, 31s},
        // A slow start that picks up before the window is over.
        {"a slow start", recovers, -1ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StallWatch watch(30s, 1024);
        const StallWatch::Clock::time_point t0{std::chrono::hours(1)};
        watch.start(0, t0);
        std::chrono::milliseconds firstStall{-1};
        for (const auto& r : c.readings) {
            if (watch.stalled(r.total, t0 + r.at)) {
                firstStall = r.at;
                break;
            }
        }
        EXPECT_EQ(firstStall.count(), c.stalledAt.count());
    }
}

TEST(StallWatch, NeverGivesUpBeforeItStartsOrWithoutAWindowOrFloor)
{
    const StallWatch::Clock::time_point t0{std::chrono::hours(1)};
    StallWatch unstarted(30s, 1024);
    EXPECT_FALSE(unstarted.stalled(0, t0 + 3600s));

    const std::pair<std::chrono::seconds, std::int64_t> disabled[] = {{0s, 1024}, {30s, 0}};
    for (const auto& [window, floor] : disabled) {
        StallWatch watch(window, floor);
        watch.start(0, t0);
        EXPECT_FALSE(watch.stalled(0, t0 + 3600s)) << window.count() << " " << floor;
    }

    // Started late in a transfer, it counts from the count it was started with.
    StallWatch late(30s, 1024);
    late.start(5 << 20, t0);
    EXPECT_FALSE(late.stalled((5 << 20) + 40000, t0 + 30s));
    EXPECT_TRUE(late.stalled((5 << 20) + 40000, t0 + 61s));
}
