#include "kelra/core/update/PageScripts.h"
#include "kelra/core/update/UpdateEngine.h"

#include <algorithm>

// Progress and status: the page's two bars and its status line, the taskbar, the window's
// mirror of the bars, and the transfer events that move them while a file arrives.

namespace kelra::update {

namespace fs = std::filesystem;

void UpdateEngine::UpdateDownloadInformation(const std::string& value)
{
    m_parts.page.runScript(ProgressInfoScript(value));
}

void UpdateEngine::UpdateProgressBar(int bar, long long value)
{
    m_parts.page.runScript(ProgressSizeScript(bar, value));
}

void UpdateEngine::ProgressStatus()
{
    const int percent = WholePercent(m_receivedCount, m_bar1.maximum);
    UpdateProgressBar(1, PageBarValue(static_cast<double>(percent)));
    UpdateProgressBar(2, PageBarValue(m_bar2.position, m_bar2.maximum));
}

void UpdateEngine::SetOverallProgress(std::int64_t maximum, std::int64_t position)
{
    try {
        if (m_parts.taskbar.ready() && m_parts.taskbar.setState(tsNormal))
            m_parts.taskbar.setProgress(
                static_cast<std::uint64_t>(std::max<std::int64_t>(0, position)),
                static_cast<std::uint64_t>(std::max<std::int64_t>(0, maximum)));
    } catch (const std::exception&) {
        // The taskbar is decoration; the bars below still follow.
    }
    if (maximum != m_bar2.maximum)
        setBarMaximum(2, maximum);
    setBarPosition(2, position);
}

void UpdateEngine::LauncherConnectionWorkBegin(std::int64_t expected,
                                               std::chrono::steady_clock::time_point at,
                                               std::int64_t present)
{
    m_fileSize = 0;
    m_expectedSize = std::max<std::int64_t>(0, expected);
    // A continued file's bar starts where its bytes on the disk end.
    m_continuedFrom = std::max<std::int64_t>(0, present);
    m_receivedCount = m_continuedFrom;
    m_transferStart = at;
    m_shownThisTransfer = false;
    try {
        setBarPosition(1, 0);
        setBarMaximum(1, m_expectedSize);
        if (m_continuedFrom > 0)
            setBarPosition(1, m_continuedFrom);
    } catch (const std::exception&) {
        log(std::string(kTransferBarFailure));
    }
}

void UpdateEngine::LauncherConnectionWork(std::int64_t received,
                                          std::chrono::steady_clock::time_point at,
                                          std::int64_t fromDisk)
{
    const bool complete = m_expectedSize > 0 && received >= m_expectedSize;
    // Every event moves the bars; the page is told at a pace it can follow, and always of the
    // first and the last event of a transfer.
    const bool show = !m_shownThisTransfer || complete ||
                      m_settings.progressInterval.count() <= 0 ||
                      at - m_lastShown >= m_settings.progressInterval;
    if (show)
        ProgressStatus();
    m_fileSize = m_bar1.position;
    // A window showing the bar follows at the page's pace, not at every chunk.
    setBarPosition(1, received, show);
    m_receivedCount = received;
    if (!show)
        return;
    m_shownThisTransfer = true;
    m_lastShown = at;
    const double seconds = std::chrono::duration<double>(at - m_transferStart).count();
    // The rate is of the bytes that came over the network: those a continued file had, and
    // those an old copy gave, are not part of it.
    const double arrived =
        static_cast<double>(std::max<std::int64_t>(0, received - m_continuedFrom - fromDisk));
    const double rate = seconds > 0.0 ? arrived / 1024.0 / seconds : 0.0;
    UpdateDownloadInformation(TransferStatusText(m_state.DownloadIndex, m_state.DownloadTotal,
                                                 received, m_bar1.maximum, rate,
                                                 m_settings.decimalSeparator));
}

void UpdateEngine::LauncherConnectionWorkEnd()
{
    setBarPosition(1, m_bar1.maximum);
    setBarPosition(2, m_bar2.position + 100);
    SetOverallProgress(m_bar2.maximum, m_bar2.position);
}

void UpdateEngine::setBarMaximum(int bar, std::int64_t maximum)
{
    auto& b = bar == 1 ? m_bar1 : m_bar2;
    b.maximum = std::max<std::int64_t>(0, maximum);
    b.position = std::min(b.position, b.maximum);
    if (m_parts.panel)
        post([bar, s = b](UpdatePanel& p) { p.barChanged(bar, s.position, s.maximum); });
}

void UpdateEngine::setBarPosition(int bar, std::int64_t position, bool mirror)
{
    auto& b = bar == 1 ? m_bar1 : m_bar2;
    // A bar holds its position between 0 and its maximum, as a progress control does.
    b.position = std::clamp<std::int64_t>(position, 0, b.maximum);
    if (m_parts.panel && mirror)
        post([bar, s = b](UpdatePanel& p) { p.barChanged(bar, s.position, s.maximum); });
}

} // namespace kelra::update
