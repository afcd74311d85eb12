#include "EngineFiles.h"
#include "kelra/common/InstallNames.h"
#include "kelra/common/ServerLists.h"
#include "kelra/common/Text.h"
#include "kelra/common/Workers.h"
#include "kelra/core/update/FileScanner.h"
#include "kelra/core/update/InstallPaths.h"
#include "kelra/core/update/UpdateEngine.h"

#include <algorithm>
#include <system_error>

// The lists and the scan: folders.ini and the folders it names, files.ini split into the
// catalogue's three lists, and the integrity scan that queues what is missing or differs.

namespace kelra::update {

namespace fs = std::filesystem;
using detail::endsWith;
using detail::removeQuietly;
using detail::withSuffix;

UpdateEngine::Next UpdateEngine::FetchFolderList()
{
    setBarPosition(1, 100);
    setBarPosition(2, 33);
    UpdateProgressBar(1, 682);
    UpdateProgressBar(2, 225);
    UpdateDownloadInformation(std::string(kStatusFolders));
    try {
        replaceList(WorkList::ListFolders, m_lists.ListFolders,
                    SplitLines(m_server.FetchList("folders.ini")));
    } catch (const std::exception&) {
        log(CheckFailureLine(2));
        stop("folders.ini could not be fetched");
        return Next::End;
    }
    try {
        setBarPosition(1, 0);
        UpdateProgressBar(1, 0);
    } catch (const std::exception&) {
        log(CheckFailureLine(3));
        stop("the folder step could not hand over");
        return Next::End;
    }
    return Next::Go;
}

namespace {

// A folder line is joined onto the installation folder as text, so one that begins with a
// separator ("\\data") names a folder inside it, as it always has.
std::string_view FolderInside(std::string_view line)
{
    const auto first = line.find_first_not_of("/\\");
    return first == std::string_view::npos ? std::string_view() : line.substr(first);
}

} // namespace

// Lists that name the launcher's own files (its settings, programs, state folder, the engine's
// staging files) come from a server that tries to rewrite what decides whom the launcher
// trusts: nothing of this run's lists is used, and the log says which name it was.
bool UpdateEngine::RefuseReservedNames()
{
    if (m_listsRefused)
        return true;
    const auto refuse = [&](const char* list, const std::string& name) {
        log(std::string(list) + " names \"" + name +
            "\", which the launcher keeps for itself: nothing is installed from the lists");
        ++m_state.FailedChecks;
        m_listsRefused = true;
        return true;
    };
    for (const auto& line : m_lists.ListFolders) {
        if (IsReservedInstallName(FolderInside(line)))
            return refuse("folders.ini", line);
    }
    for (const auto& name : m_lists.LocalSave) {
        if (IsReservedInstallName(name))
            return refuse("files.ini", name);
    }
    return false;
}

void UpdateEngine::CreateFolders()
{
    if (RefuseReservedNames())
        return;
    try {
        for (const auto& line : m_lists.ListFolders) {
            const auto folder = ResolveInside(m_settings.installFolder, FolderInside(line));
            if (!folder)
                throw std::runtime_error("folder outside the installation: " + line);
            std::error_code ec;
            if (!fs::is_directory(*folder, ec))
                fs::create_directories(*folder);
        }
    } catch (const std::exception&) {
        log(CheckFailureLine(4));
    }
}

void UpdateEngine::FetchFileList()
{
    setBarPosition(1, 100);
    setBarPosition(2, 66);
    UpdateProgressBar(1, 682);
    UpdateProgressBar(2, 450);
    UpdateDownloadInformation(std::string(kStatusFileList));
    try {
        replaceList(WorkList::ListCache, m_lists.ListCache,
                    SplitLines(m_server.FetchList("files.ini")));
    } catch (const std::exception&) {
        log(CheckFailureLine(5));
        ++m_state.FailedChecks;
    }
    try {
        m_lists.ListFiles.reserve(m_lists.ListFiles.size() + m_lists.ListCache.size());
        m_lists.LocalSave.reserve(m_lists.LocalSave.size() + m_lists.ListCache.size());
        m_lists.CheckSum.reserve(m_lists.CheckSum.size() + m_lists.ListCache.size());
        for (const auto& line : m_lists.ListCache) {
            CatalogueEntry entry = ParseCatalogueLine(line);
            m_lists.ListFiles.push_back(std::move(entry.url));
            m_lists.LocalSave.push_back(std::move(entry.local));
            m_lists.CheckSum.push_back(std::move(entry.crc));
        }
        // The mirror gets the three lists whole; a window gains nothing from a post per line.
        if (m_parts.panel) {
            post([files = m_lists.ListFiles](UpdatePanel& p) {
                p.listReplaced(WorkList::ListFiles, files);
            });
            post([local = m_lists.LocalSave](UpdatePanel& p) {
                p.listReplaced(WorkList::LocalSave, local);
            });
            post([crc = m_lists.CheckSum](UpdatePanel& p) {
                p.listReplaced(WorkList::CheckSum, crc);
            });
        }
    } catch (const std::exception&) {
        log(CheckFailureLine(7));
        ++m_state.FailedChecks;
    }
    setBarPosition(1, 0);
    UpdateProgressBar(1, 0);
}

UpdateEngine::Next UpdateEngine::ScanFiles()
{
    if (RefuseReservedNames()) {
        setBarPosition(2, 0);
        UpdateProgressBar(2, 0);
        return Next::Go;
    }
    try {
        setBarMaximum(1, static_cast<std::int64_t>(m_lists.LocalSave.size()));
        setBarPosition(2, 100);
        UpdateProgressBar(2, 682);
        UpdateDownloadInformation(std::string(kStatusScan));

        const std::size_t count =
            std::min({m_lists.LocalSave.size(), m_lists.CheckSum.size(), m_lists.ListFiles.size()});
        std::vector<FileCheckItem> items;
        items.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            FileCheckItem& item = items.emplace_back();
            item.path = ResolveFileInside(m_settings.installFolder, m_lists.LocalSave[i]);
            item.expectedCrc = m_lists.CheckSum[i];
        }
        if (!bindScanToRelease(items))
            return Next::End;
        const unsigned threads =
            m_settings.scanThreads ? m_settings.scanThreads : DefaultScanThreads();
        CheckFilesInOrder(items, threads, [&](std::size_t i, FileCheck result) {
            if (stopping())
                throw StopRequested();
            setBarPosition(1, m_bar1.position + 1);
            UpdateProgressBar(1, PageBarValue(m_bar1.position, m_bar1.maximum));
            switch (result) {
            case FileCheck::Matches:
                // An archive unpacked by a run that ended before it could remove the archive.
                if (!m_checkOnly && items[i].path &&
                    endsWith(m_lists.ListFiles[i], kArchiveSuffix))
                    removeQuietly(withSuffix(*items[i].path, kArchiveFileSuffix));
                break;
            case FileCheck::Differs:
            case FileCheck::Missing:
                enqueue({m_lists.ListFiles[i], m_lists.LocalSave[i], m_lists.CheckSum[i]});
                break;
            case FileCheck::Unreadable:
                log(CheckFailureLine(8));
                ++m_state.FailedChecks;
                break;
            }
        });
    } catch (const std::exception&) {
        // A scan that broke off part-way (a worker that could not start, an unexpected
        // failure) has not checked the installation: the run must not end as up to date.
        // The hand-over to the download loop happens all the same.
        if (stopping())
            return Next::Go;
        log(CheckFailureLine(8));
        ++m_state.FailedChecks;
    }
    saveVerified();
    setBarPosition(2, 0);
    UpdateProgressBar(2, 0);
    return Next::Go;
}

void UpdateEngine::saveVerified()
{
    if (!m_verified || m_checkOnly)
        return;
    try {
        m_verified->save();
    } catch (const std::exception&) {
        // Without the records the next signed scan reads every file again; nothing is lost.
    }
    m_verified.reset();
}

void UpdateEngine::replaceList(WorkList list, std::vector<std::string>& target,
                               std::vector<std::string> lines)
{
    target = std::move(lines);
    if (m_parts.panel)
        post([list, copy = target](UpdatePanel& p) { p.listReplaced(list, copy); });
}

} // namespace kelra::update
