#include "kelra/launcher/front/SplashState.h"

namespace kelra::launcher {

void SplashState::show()
{
    if (m_phase == Phase::Hidden)
        m_phase = m_failed ? Phase::Failed : Phase::Connecting;
}

bool SplashState::fail()
{
    if (m_failed || m_phase == Phase::Closed)
        return false;
    m_failed = true;
    if (m_phase == Phase::Connecting)
        m_phase = Phase::Failed;
    return true;
}

void SplashState::close()
{
    m_phase = Phase::Closed;
}

SplashState::Part SplashState::partAt(int x, int y) const
{
    // The close button exists only while it shows; hidden, its place is surface like any other.
    if (closeButtonVisible() && kSplashCloseBox.contains(x, y))
        return Part::CloseButton;
    return Part::Surface;
}

} // namespace kelra::launcher
