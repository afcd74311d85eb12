#include "kelra/net/RateLimiter.h"

#include <algorithm>
#include <thread>

namespace kelra {

namespace {

// How long a waiting transfer sleeps at most before it looks at its stop request again.
constexpr auto kStopPoll = std::chrono::milliseconds(100);

} // namespace

RateLimiter::RateLimiter(std::int64_t bytesPerSecond, std::chrono::milliseconds burst)
    : m_bytesPerSecond(std::max<std::int64_t>(bytesPerSecond, 0)), m_burst(burst)
{}

RateLimiter::Clock::time_point RateLimiter::reserve(std::int64_t bytes, Clock::time_point now)
{
    if (!limited() || bytes <= 0)
        return now;
    // Nanoseconds through double: a whole file of many GiB at a low rate still fits.
    const auto cost = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
        static_cast<double>(bytes) / static_cast<double>(m_bytesPerSecond)));
    std::lock_guard lock(m_mutex);
    // An idle stretch earns no more than the burst allowance.
    m_clock = std::max(m_clock, now - m_burst) + cost;
    return m_clock;
}

bool RateLimiter::admit(std::int64_t bytes, const std::function<bool()>& stop)
{
    const auto until = reserve(bytes, Clock::now());
    for (auto now = Clock::now(); now < until; now = Clock::now()) {
        if (stop && stop())
            return false;
        std::this_thread::sleep_for(std::min<Clock::duration>(until - now, kStopPoll));
    }
    return true;
}

} // namespace kelra
