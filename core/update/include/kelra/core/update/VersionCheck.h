#pragma once
// The version check on play: when the server publishes a launcher version newer than this
// build's, the taskbar button turns to its error state (once per run).

#include "kelra/core/HttpClient.h"
#include "kelra/core/Taskbar.h"
#include "kelra/core/update/ServerListClient.h"

#include <atomic>

namespace kelra::update {

// The two flags live in the object: keep one VersionCheck for the whole run (a new one per
// press of play would check again after a warning, and two could run at once).
class VersionCheck
{
public:
    // ownVersion: the launcher's own version number (LauncherVersionNumber()).
    VersionCheck(HttpClient& http, Taskbar& taskbar, ListRequestSettings settings,
                 long long ownVersion);

    // CheckLastVersion: meant to run on a worker thread (TThread) at each press of play once
    // the game was started. Never throws; any failure ends the check silently.
    void CheckLastVersion();

    bool VersionCheckBusy() const { return m_busy.load(); }
    bool VersionWarningShown() const { return m_warningShown.load(); }

private:
    HttpClient& m_http;
    Taskbar& m_taskbar;
    ListRequestSettings m_settings;
    long long m_ownVersion;
    std::atomic<bool> m_busy{false};
    std::atomic<bool> m_warningShown{false};
};

} // namespace kelra::update
