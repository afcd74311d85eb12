#include "kelra/net/StallWatch.h"

namespace kelra {

namespace {

// Readings closer together than this are not kept: the window's start is known to within it.
constexpr auto kReadingStep = std::chrono::milliseconds(250);

} // namespace

StallWatch::StallWatch(std::chrono::seconds window, std::int64_t floorBytesPerSecond)
    : m_window(window), m_floor(floorBytesPerSecond)
{}

void StallWatch::start(std::int64_t total, Clock::time_point now)
{
    m_started = true;
    m_start = now;
    m_readings.assign(1, Reading{now, total});
}

bool StallWatch::stalled(std::int64_t total, Clock::time_point now)
{
    if (!m_started || m_window.count() <= 0 || m_floor <= 0)
        return false;
    if (now - m_readings.back().at >= kReadingStep)
        m_readings.push_back(Reading{now, total});
    // The count at the window's start: the newest reading taken at or before it (a little
    // early at worst, which only makes the watch more patient).
    const auto windowStart = now - m_window;
    while (m_readings.size() > 1 && m_readings[1].at <= windowStart)
        m_readings.pop_front();
    if (now - m_start < m_window)
        return false;
    const std::int64_t moved = total - m_readings.front().total;
    return moved < m_floor * static_cast<std::int64_t>(m_window.count());
}

} // namespace kelra
