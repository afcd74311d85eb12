#pragma once
// One byte rate shared by every transfer that asks it (the player's bandwidth cap covers all
// downloads together, however many run at once).
//
// A virtual clock: each admitted chunk moves it on by size / rate, starting no earlier than a
// short burst allowance before now (an idle stretch earns no more than that); the chunk may
// pass once the clock is not ahead of now. Over any stretch longer than the allowance the bytes let through stay
// within the rate. Thread-safe.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

namespace kelra {

class RateLimiter
{
public:
    using Clock = std::chrono::steady_clock;

    // bytesPerSecond <= 0: no limit, admit() never waits.
    explicit RateLimiter(std::int64_t bytesPerSecond,
                         std::chrono::milliseconds burst = std::chrono::milliseconds(100));

    bool limited() const { return m_bytesPerSecond > 0; }
    std::int64_t bytesPerSecond() const { return m_bytesPerSecond; }

    // Books `bytes` as of `now` and says from when they may pass.
    Clock::time_point reserve(std::int64_t bytes, Clock::time_point now);

    // Books `bytes` and waits until they may pass, looking at `stop` a few times a second.
    // False when stop() turned true before then.
    bool admit(std::int64_t bytes, const std::function<bool()>& stop);

private:
    std::int64_t m_bytesPerSecond;
    Clock::duration m_burst;
    std::mutex m_mutex;
    Clock::time_point m_clock{}; // guarded by m_mutex
};

} // namespace kelra
