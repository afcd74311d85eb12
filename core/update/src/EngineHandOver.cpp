#include "EngineFiles.h"
#include "kelra/common/AtomicFile.h"
#include "kelra/common/Crc32.h"
#include "kelra/common/ProgramNames.h"
#include "kelra/common/ServerLists.h"
#include "kelra/core/update/FileSinks.h"
#include "kelra/core/update/PageScripts.h"
#include "kelra/core/update/UpdateEngine.h"

#include <system_error>

// The hand-over: the updater beside the launcher kept current, the launcher's own version
// checked, and the ends of the sequence (the updater started for a new launcher, up to date,
// incomplete).

namespace kelra::update {

namespace fs = std::filesystem;

using detail::removeQuietly;
using detail::withSuffix;

namespace {

// True when the owner may run the file, once the execute bits were added where missing.
bool ensureExecutable(const fs::path& file, fs::perms perms)
{
    if ((perms & fs::perms::owner_exec) != fs::perms::none)
        return true;
    std::error_code ec;
    fs::permissions(file, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add, ec);
    return !ec;
}

} // namespace

UpdateEngine::Next UpdateEngine::RefreshUpdater()
{
    const fs::path target = m_settings.installFolder / kUpdaterFileName;
    std::error_code ec;
    const auto status = fs::status(target, ec);
    // Only a file counts as an updater there. A FIFO, device or socket is never opened (that
    // could block) and is replaced by the image like a wrong updater; a folder of that name
    // makes the write fail (code 18), and the sequence goes on.
    if (fs::is_regular_file(status)) {
        std::string crc;
        try {
            crc = CrcText(FileCRC32(target));
        } catch (const std::exception&) {
            log(std::string(kUpdaterRefreshFailure));
            stop("the updater beside the launcher cannot be read");
            return Next::End;
        }
        // The right bytes are of no use when the updater cannot be started: its execute
        // bits, lost on some copy, are put back, or else the image is written anew.
        if (crc == m_parts.updater.crcText() && ensureExecutable(target, status.permissions()))
            return Next::Go;
    }
    // Written beside the target and renamed over it once on the disk, so neither a failed
    // write nor a power cut leaves a half-written updater behind.
    const fs::path partial = withSuffix(target, kPartialSuffix);
    try {
        const auto image = m_parts.updater.bytes();
        {
            FileWriterSink writer(partial);
            writer.write(std::as_bytes(image));
            writer.close();
        }
        fs::permissions(partial,
                        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec,
                        fs::perm_options::replace);
        ReplaceFile(partial, target, Durability::Flushed);
    } catch (const std::exception&) {
        removeQuietly(partial);
        log(std::string(kUpdaterRefreshFailure));
    }
    return Next::Go;
}

UpdateEngine::Next UpdateEngine::CheckLauncherVersion(bool& launcherOutOfDate)
{
    LauncherInfo info;
    std::string own;
    try {
        info = ParseZulLauncher(m_server.FetchList("zullauncher.ini"));
        // A signed release names the launcher's SHA-256: a launcher that only shares the
        // CRC-32 of the signed one is replaced.
        if (!m_release)
            own = CrcText(FileCRC32(m_settings.launcherExecutable));
    } catch (const std::exception&) {
        log(CheckFailureLine(1));
        stop("the launcher self-check failed");
        return Next::End;
    }
    const bool current = m_release ? launcherIsSigned(info.url) : info.crc == own;
    if (current || m_settings.skipLauncherSelfUpdate)
        return Next::Go;
    m_state.LauncherUpdatePending = true;
    enqueue({info.url, std::string(kLauncherSaveName), ""});
    launcherOutOfDate = true;
    return Next::Go;
}

UpdateEnd UpdateEngine::Finish()
{
    if (m_state.DownloadStarted && m_state.LauncherUpdatePending) {
        const fs::path updater = m_settings.installFolder / kUpdaterFileName;
        std::error_code ec;
        if (!fs::is_regular_file(updater, ec)) {
            log(CheckFailureLine(11));
            stop("the updater program is missing");
            return m_end;
        }
        if (!launcherVerified())
            return m_end;
        m_end = UpdateEnd::LauncherReplaced;
        try {
            // A start that does not happen (refused, say) is only the -1 result; the
            // launcher ends whether or not the start succeeded.
            m_parts.system.shellRun(updater, "--update", roElevate);
        } catch (const std::exception&) {
            log(CheckFailureLine(9));
        }
        m_parts.system.terminateSelf();
    }
    // A catalogue that could not be read or a file that could not be checked is no more "up to
    // date" than a download that failed: the player is told, and play stays off.
    if (m_state.FailedItems > 0 || m_state.FailedChecks > 0) {
        m_end = UpdateEnd::Incomplete;
        showIncomplete();
        return m_end;
    }
    try {
        UpdateComplete();
    } catch (const std::exception&) {
        log(CheckFailureLine(9));
        stop("the completion failed");
        return m_end;
    }
    m_end = UpdateEnd::UpToDate;
    return m_end;
}

void UpdateEngine::showIncomplete()
{
    UpdateDownloadInformation(m_state.FailedItems > 0
                                  ? IncompleteText(m_state.FailedItems, m_state.DownloadTotal)
                                  : UncheckedText());
    try {
        if (m_parts.taskbar.ready())
            m_parts.taskbar.setState(tsError);
    } catch (const std::exception&) {
        // The taskbar is decoration; the page has the text.
    }
}

void UpdateEngine::UpdateComplete()
{
    setBarMaximum(1, 100);
    setBarPosition(1, 100);
    setBarMaximum(2, 100);
    setBarPosition(2, 100);
    SetOverallProgress(100, 100);
    UpdateProgressBar(1, 682);
    UpdateProgressBar(2, 682);
    UpdateDownloadInformation(CompletionText(m_server.ReadCurrentVersion()));
    m_parts.page.runScript(std::string(kPlayGameStatusScript));
}

} // namespace kelra::update
