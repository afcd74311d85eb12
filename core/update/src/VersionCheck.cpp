/*
 * Compares the server's last version with this program's own and shows a full bar in the error
 * state on the taskbar when the server's is higher. m_busy lets one check run at a time while
 * other callers return at once, and m_warningShown ends further checks once the warning is up.
 */
#include "kelra/core/update/VersionCheck.h"

#include <charconv>

namespace kelra::update {

VersionCheck::VersionCheck(HttpClient& http, Taskbar& taskbar, ListRequestSettings settings,
                           long long ownVersion)
    : m_http(http), m_taskbar(taskbar), m_settings(std::move(settings)), m_ownVersion(ownVersion)
{}

void VersionCheck::CheckLastVersion()
{
    if (m_warningShown.load())
        return;
    bool expected = false;
    if (!m_busy.compare_exchange_strong(expected, true))
        return;
    // Clears m_busy on every way out, early returns and exceptions included; otherwise no later
    // check could start.
    struct Release
    {
        std::atomic<bool>& busy;
        ~Release() { busy.store(false); }
    } release{m_busy};
    try {
        const std::string text = ServerListClient(m_http, m_settings).ReadLastVersion();
        long long server = 0;
        const auto res = std::from_chars(text.data(), text.data() + text.size(), server);
        if (res.ec != std::errc{} || res.ptr != text.data() + text.size())
            return;
        if (server <= m_ownVersion)
            return;
        m_taskbar.setProgress(100, 100);
        m_taskbar.setState(tsError);
        m_warningShown.store(true);
    } catch (...) {
        // The check is advice only; it never disturbs the game start.
    }
}

} // namespace kelra::update
