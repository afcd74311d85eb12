#include "kelra/core/update/UpdateEngine.h"
#include "kelra/core/update/VerifiedFiles.h"

#include "AheadTransfers.h"

#include "kelra/common/ErrorLog.h"
#include "kelra/common/ServerLists.h"
#include "kelra/core/update/SignedRelease.h"

// The engine's steps live beside this file, one job each: EngineLists.cpp (lists, folders and
// the scan), EngineQueue.cpp (the download queue and its loop), EngineDownload.cpp (one item
// through DownloadChain into its staged file), EngineArchive.cpp (unpacking), EngineHandOver.cpp
// (updater refresh, launcher self-check and the ends), EngineProgress.cpp (bars and texts) and
// EngineRelease.cpp (the checks of a signed release) and EngineAhead.cpp (items settled after
// they arrived ahead of their turn, AheadTransfers.h).

namespace kelra::update {

namespace fs = std::filesystem;

const char* WorkListName(WorkList list)
{
    switch (list) {
    case WorkList::ListFolders:
        return "ListFolders";
    case WorkList::ListCache:
        return "ListCache";
    case WorkList::ListFiles:
        return "ListFiles";
    case WorkList::LocalSave:
        return "LocalSave";
    case WorkList::CheckSum:
        return "CheckSum";
    case WorkList::FileToDown:
        return "FileToDown";
    case WorkList::FileToSave:
        return "FileToSave";
    }
    return "?";
}

const char* UpdateEndName(UpdateEnd end)
{
    switch (end) {
    case UpdateEnd::NotRun:
        return "not run";
    case UpdateEnd::UpToDate:
        return "up to date";
    case UpdateEnd::LauncherReplaced:
        return "launcher replaced";
    case UpdateEnd::Stopped:
        return "stopped";
    case UpdateEnd::Incomplete:
        return "incomplete";
    }
    return "?";
}

std::string CheckFailureLine(int code)
{
    return "Falha no processamento de checagem ZulLauncher [cod: " + std::to_string(code) + "]";
}

std::string DownloadFailureLine(std::string_view saveName)
{
    return "Houve uma falha na atualização do arquivo: " + std::string(saveName);
}

std::string UnpackFailureLine(std::string_view archiveName)
{
    return "Houve uma falha ao descompactar o arquivo!: " + std::string(archiveName);
}

UpdateEngine::UpdateEngine(UpdateParts parts, UpdateSettings settings)
    : m_parts(parts), m_settings(std::move(settings)),
      m_server(parts.http,
               ListRequestSettings{m_settings.updateBaseUrl,
                                   m_settings.requestStamp.empty() ? MakeRequestStamp()
                                                                   : m_settings.requestStamp,
                                   m_settings.sendBrowserUserAgent})
{
    m_state.RequestStamp = m_server.settings().requestStamp;
    m_state.DownloadIndex = 1;
}

UpdateEngine::~UpdateEngine() = default;

// --- the sequence -----------------------------------------------------------------------

UpdateEnd UpdateEngine::CheckServerActive()
{
    if (m_ran)
        return m_end;
    m_ran = true;

    if (CheckActive() == Next::End || closing() || VerifyRelease() == Next::End || closing() ||
        RefreshUpdater() == Next::End || closing())
        return m_end;

    bool launcherOutOfDate = false;
    if (CheckLauncherVersion(launcherOutOfDate) == Next::End || closing())
        return m_end;
    if (launcherOutOfDate)
        return DownloadNext();

    if (FetchFolderList() == Next::End || closing())
        return m_end;
    CreateFolders();
    if (closing())
        return m_end;
    FetchFileList();
    if (closing())
        return m_end;
    if (ScanFiles() == Next::End || closing())
        return m_end;
    return DownloadNext();
}

UpdateEnd UpdateEngine::CheckOnly()
{
    if (m_ran)
        return m_end;
    m_ran = true;
    m_checkOnly = true;
    // With a release key, what the check reports comes from the signed lists, as a run's would.
    if (CheckActive() == Next::End || closing() || VerifyRelease() == Next::End || closing())
        return m_end;
    bool launcherOutOfDate = false;
    if (CheckLauncherVersion(launcherOutOfDate) == Next::End || closing())
        return m_end;
    if (!launcherOutOfDate) {
        // Missing folders are not made: the files inside them are found missing all the same.
        if (FetchFolderList() == Next::End || closing())
            return m_end;
        FetchFileList();
        if (closing())
            return m_end;
        if (ScanFiles() == Next::End || closing())
            return m_end;
    }
    const bool upToDate = m_lists.Queue.empty() && m_state.FailedChecks == 0;
    m_end = upToDate ? UpdateEnd::UpToDate : UpdateEnd::Incomplete;
    return m_end;
}

// Step 1: the server switch. Anything but exactly "1" leaves the launcher idle, quietly.
UpdateEngine::Next UpdateEngine::CheckActive()
{
    try {
        if (!ParseActive(m_server.FetchList("active.ini"))) {
            // With a release key the operator wants to know of every run that installs
            // nothing: a body other than "1" is not signed, and anyone on the path could send
            // one to hold every update back without a trace.
            if (!m_settings.releasePublicKey.empty())
                return refuseRelease(release_lines::Inactive());
            stop("the server is not active");
            return Next::End;
        }
    } catch (const std::exception&) {
        stop("active.ini could not be fetched");
        return Next::End;
    }
    return Next::Go;
}

// --- log, stop, user-interface thread -----------------------------------------------------

void UpdateEngine::log(const std::string& line)
{
    // What fails because the launcher is closing (a transfer or an unpack cut off) is not a
    // failure of the installation.
    if (stopping())
        return;
    try {
        if (m_settings.errorLog)
            m_settings.errorLog(line);
        else
            WriteErrorLog(line);
    } catch (const std::exception&) {
        // A log that cannot be written must not end the sequence.
    }
}

void UpdateEngine::stop(std::string reason)
{
    m_end = UpdateEnd::Stopped;
    m_state.StopReason = std::move(reason);
}

bool UpdateEngine::stopping() const
{
    return m_settings.stopRequested && m_settings.stopRequested();
}

bool UpdateEngine::closing()
{
    if (!stopping())
        return false;
    stop("the launcher is closing");
    return true;
}

std::chrono::steady_clock::time_point UpdateEngine::now() const
{
    return m_settings.clock ? m_settings.clock() : std::chrono::steady_clock::now();
}

void UpdateEngine::post(std::function<void(UpdatePanel&)> change)
{
    UpdatePanel* panel = m_parts.panel;
    m_parts.ui.post([panel, change = std::move(change)] { change(*panel); });
}

} // namespace kelra::update
