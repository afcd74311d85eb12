#pragma once
// When a transfer counts as stalled: fewer than floor × window bytes arrived during the last
// window (the wait for the answer included). The rate is taken over the whole window, not
// byte by byte, so a server that drips a byte now and then cannot hold a transfer open, and
// a short pause of a healthy one costs nothing.
//
// Fed the running byte count with the time of each reading; keeps a few readings a second
// of the last window only, so its memory is bounded whatever the server does. Not
// thread-safe: one transfer, one thread.

#include <chrono>
#include <cstdint>
#include <deque>

namespace kelra {

class StallWatch
{
public:
    using Clock = std::chrono::steady_clock;

    // A window of zero or a floor of zero never reports a stall.
    StallWatch(std::chrono::seconds window, std::int64_t floorBytesPerSecond);

    // The connection is made: the window starts here, with `total` bytes received so far.
    void start(std::int64_t total, Clock::time_point now);
    // True when, as of `now`, fewer than floor × window bytes arrived in the last window.
    // Never before start(), nor before a whole window has passed since it.
    bool stalled(std::int64_t total, Clock::time_point now);

    std::chrono::seconds window() const { return m_window; }
    std::int64_t floorBytesPerSecond() const { return m_floor; }

private:
    struct Reading
    {
        Clock::time_point at;
        std::int64_t total;
    };

    std::chrono::seconds m_window;
    std::int64_t m_floor;
    bool m_started = false;
    Clock::time_point m_start{};
    std::deque<Reading> m_readings; // oldest first; the front is at or before the window's start
};

} // namespace kelra
