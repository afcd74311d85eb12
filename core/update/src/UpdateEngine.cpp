#include "kelra/core/update/UpdateEngine.h"

#include "kelra/common/AtomicFile.h"
#include "kelra/common/Crc32.h"
#include "kelra/common/ErrorLog.h"
#include "kelra/common/ServerLists.h"
#include "kelra/common/Text.h"
#include "kelra/common/Workers.h"
#include "kelra/core/update/FileScanner.h"
#include "kelra/core/update/FileSinks.h"
#include "kelra/core/update/InstallPaths.h"
#include "kelra/core/update/PageScripts.h"
#include "kelra/core/update/StatusTexts.h"

#include <system_error>

namespace kelra::update {

namespace fs = std::filesystem;

namespace {

bool endsWith(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

fs::path withSuffix(const fs::path& path, std::string_view suffix)
{
    fs::path out = path;
    out += std::string(suffix);
    return out;
}

void removeQuietly(const fs::path& path)
{
    std::error_code ec;
    fs::remove(path, ec);
}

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

bool IsCrcText(std::string_view text)
{
    if (text.empty() || text.size() > 10)
        return false;
    if (text.size() > 1 && text.front() == '0')
        return false;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value <= 0xFFFFFFFFull;
}

// The download client's transfer events, handed to the engine's handlers.
class UpdateEngine::Transfer : public TransferEvents
{
public:
    explicit Transfer(UpdateEngine& engine) : m_engine(engine) {}
    void workBegin(std::int64_t expected) override
    {
        m_engine.LauncherConnectionWorkBegin(expected);
    }
    void work(std::int64_t received) override
    {
        // Leaves the transfer at its next chunk when the launcher is closing.
        if (m_engine.stopping())
            throw StopRequested();
        m_engine.LauncherConnectionWork(received);
    }
    void workEnd() override { m_engine.LauncherConnectionWorkEnd(); }

private:
    UpdateEngine& m_engine;
};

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

    // Step 1: the server switch. Anything but exactly "1" leaves the launcher idle, quietly.
    try {
        if (!ParseActive(m_server.FetchList("active.ini"))) {
            stop("the server is not active");
            return m_end;
        }
    } catch (const std::exception&) {
        stop("active.ini could not be fetched");
        return m_end;
    }

    if (closing() || RefreshUpdater() == Next::End || closing())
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
    ScanFiles();
    if (closing())
        return m_end;
    return DownloadNext();
}

UpdateEngine::Next UpdateEngine::RefreshUpdater()
{
    const fs::path target = m_settings.installFolder / m_settings.updaterFileName;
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
        own = CrcText(FileCRC32(m_settings.launcherExecutable));
    } catch (const std::exception&) {
        log(CheckFailureLine(1));
        stop("the launcher self-check failed");
        return Next::End;
    }
    if (info.crc == own || m_settings.skipLauncherSelfUpdate)
        return Next::Go;
    m_state.LauncherUpdatePending = true;
    enqueue(info.url, std::string(kLauncherSaveName), "");
    launcherOutOfDate = true;
    return Next::Go;
}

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

void UpdateEngine::CreateFolders()
{
    try {
        for (const auto& line : m_lists.ListFolders) {
            const auto folder = ResolveInside(m_settings.installFolder, line);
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

void UpdateEngine::ScanFiles()
{
    try {
        setBarMaximum(1, static_cast<std::int64_t>(m_lists.LocalSave.size()));
        setBarPosition(2, 100);
        UpdateProgressBar(2, 682);
        UpdateDownloadInformation(std::string(kStatusScan));

        const std::size_t count =
            std::min({m_lists.LocalSave.size(), m_lists.CheckSum.size(), m_lists.ListFiles.size()});
        std::vector<FileCheckItem> items;
        items.reserve(count);
        for (std::size_t i = 0; i < count; ++i)
            items.push_back({ResolveFileInside(m_settings.installFolder, m_lists.LocalSave[i]),
                             m_lists.CheckSum[i]});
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
                if (items[i].path && endsWith(m_lists.ListFiles[i], kArchiveSuffix))
                    removeQuietly(withSuffix(*items[i].path, kArchiveFileSuffix));
                break;
            case FileCheck::Differs:
            case FileCheck::Missing:
                enqueue(m_lists.ListFiles[i], m_lists.LocalSave[i], m_lists.CheckSum[i]);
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
            return;
        log(CheckFailureLine(8));
        ++m_state.FailedChecks;
    }
    setBarPosition(2, 0);
    UpdateProgressBar(2, 0);
}

UpdateEnd UpdateEngine::DownloadNext()
{
    try {
        if (!m_state.QueueCounted) {
            m_state.QueueCounted = true;
            m_state.DownloadTotal = static_cast<long long>(m_lists.FileToDown.size());
            setBarMaximum(2, m_state.DownloadTotal * 100);
        }
    } catch (const std::exception&) {
        log(CheckFailureLine(9));
        stop("the download queue could not be counted");
        return m_end;
    }
    for (;;) {
        if (closing())
            return m_end;
        try {
            if (m_lists.FileToDown.empty())
                return Finish();
            if (m_parts.system.windowExists(std::string(kGameWindowTitle))) {
                stop("the game is running");
                return m_end;
            }
        } catch (const std::exception&) {
            log(CheckFailureLine(9));
            stop("the download loop failed");
            return m_end;
        }
        if (DownloadFile() == ItemResult::StopSequence)
            return m_end;
    }
}

UpdateEngine::ItemResult UpdateEngine::DownloadFile()
{
    m_state.DownloadStarted = true;
    m_state.CurrentUrl = m_lists.FileToDown.front();
    m_state.CurrentSaveName = m_lists.FileToSave.front();
    const std::string expectedCrc = m_queueCrc.front();
    const std::string& saveName = m_state.CurrentSaveName;
    UpdateDownloadInformation(DownloadStatusText(m_state.DownloadIndex, m_state.DownloadTotal));

    const bool isArchive = endsWith(m_state.CurrentUrl, kArchiveSuffix);
    const auto target = ResolveFileInside(m_settings.installFolder, saveName);
    // Archives arrive under their own name and are unpacked from there; plain files arrive
    // beside their target and replace it only once complete (and correct).
    std::optional<fs::path> incoming;
    if (target)
        incoming = withSuffix(*target, isArchive ? kArchiveFileSuffix : kPartialSuffix);

    std::unique_ptr<FileWriterSink> writer;
    try {
        if (!incoming)
            throw std::runtime_error("save name outside the installation");
        // A plain file is created under its save name: a folder of that name makes the
        // creation fail before anything is fetched, as an archive's does.
        std::error_code ec;
        if (fs::is_directory(*incoming, ec) || (!isArchive && fs::is_directory(*target, ec)))
            throw std::runtime_error("a folder stands where the download goes");
        writer = std::make_unique<FileWriterSink>(*incoming);
    } catch (const std::exception&) {
        // The target cannot be created: the sequence ends at this item, which stays queued
        // with everything after it. None of them is installed in this run, and the player is
        // told so rather than left with the download status.
        log(DownloadFailureLine(saveName));
        m_state.FailedItems += static_cast<long long>(m_lists.FileToDown.size());
        showIncomplete();
        stop("cannot create the download target for " + saveName);
        return ItemResult::StopSequence;
    }

    bool ok = true;
    std::uint32_t crc = 0;
    try {
        CrcSink sink(*writer);
        Transfer events(*this);
        m_parts.http.download(m_state.CurrentUrl, DownloadHeaders(), sink, events);
        crc = sink.value();
    } catch (const std::exception&) {
        ok = false;
    }
    try {
        writer->close();
    } catch (const std::exception&) {
        ok = false;
    }
    writer.reset();
    if (stopping()) {
        // Cut off by the close: the item stays queued, its part goes (a part left behind by
        // a harder end is replaced by the next run).
        removeQuietly(*incoming);
        stop("the launcher is closing");
        return ItemResult::StopSequence;
    }

    if (!isArchive) {
        if (ok && IsCrcText(expectedCrc) && CrcText(crc) != expectedCrc)
            ok = false;
        if (ok) {
            try {
                // A replaced file keeps the permissions it had (an executable stays one).
                std::error_code ec;
                const auto old = fs::status(*target, ec);
                if (!ec && fs::is_regular_file(old))
                    fs::permissions(*incoming, old.permissions(), fs::perm_options::replace, ec);
                // The new launcher must be whole on the disk before the updater can take it;
                // a game file damaged by a power cut is found and fetched by the next scan.
                ReplaceFile(*incoming, *target,
                            m_state.LauncherUpdatePending ? Durability::Flushed
                                                          : Durability::Cached);
            } catch (const std::exception&) {
                ok = false;
            }
        }
        if (!ok) {
            removeQuietly(*incoming);
            log(DownloadFailureLine(saveName));
            ++m_state.FailedItems;
        }
    } else if (!ok) {
        // A partial archive is not unpacked: nothing of it reaches the installation.
        removeQuietly(*incoming);
        log(DownloadFailureLine(saveName));
        ++m_state.FailedItems;
    } else {
        const bool intoPack = saveName.compare(0, 4, "pack") == 0;
        const fs::path base =
            intoPack ? m_settings.installFolder / "pack" : m_settings.installFolder;
        if (!ExtractArchive(saveName + std::string(kArchiveFileSuffix), *incoming, base) &&
            !stopping())
            ++m_state.FailedItems;
    }

    popQueueFront();
    ++m_state.DownloadIndex;
    return ItemResult::Done;
}

bool UpdateEngine::ExtractArchive(const std::string& archiveName, const fs::path& archive,
                                  const fs::path& baseFolder)
{
    bool ok = true;
    try {
        std::error_code ec;
        fs::create_directories(baseFolder, ec);
        m_parts.archives.extractAll(archive, baseFolder, Utf8ToCp1252(m_settings.archivePassword));
    } catch (const std::exception&) {
        log(UnpackFailureLine(archiveName));
        ok = false;
    }
    removeQuietly(archive);
    return ok;
}

UpdateEnd UpdateEngine::Finish()
{
    if (m_state.DownloadStarted && m_state.LauncherUpdatePending) {
        const fs::path updater = m_settings.installFolder / m_settings.updaterFileName;
        std::error_code ec;
        if (!fs::is_regular_file(updater, ec)) {
            log(CheckFailureLine(11));
            stop("the updater program is missing");
            return m_end;
        }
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

// --- progress and status ----------------------------------------------------------------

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

void UpdateEngine::LauncherConnectionWorkBegin(std::int64_t expected)
{
    m_fileSize = 0;
    m_expectedSize = std::max<std::int64_t>(0, expected);
    m_receivedCount = 0;
    m_transferStart = now();
    m_shownThisTransfer = false;
    try {
        setBarPosition(1, 0);
        setBarMaximum(1, m_expectedSize);
    } catch (const std::exception&) {
        log(std::string(kTransferBarFailure));
    }
}

void UpdateEngine::LauncherConnectionWork(std::int64_t received)
{
    const auto at = now();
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
    const double rate = seconds > 0.0 ? static_cast<double>(received) / 1024.0 / seconds : 0.0;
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

// --- lists, bars, log -------------------------------------------------------------------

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

void UpdateEngine::replaceList(WorkList list, std::vector<std::string>& target,
                               std::vector<std::string> lines)
{
    target = std::move(lines);
    if (m_parts.panel)
        post([list, copy = target](UpdatePanel& p) { p.listReplaced(list, copy); });
}

void UpdateEngine::enqueue(const std::string& url, const std::string& saveName,
                           const std::string& crc)
{
    m_lists.FileToDown.push_back(url);
    m_lists.FileToSave.push_back(saveName);
    m_queueCrc.push_back(crc);
    if (m_parts.panel) {
        post([url](UpdatePanel& p) { p.listAppended(WorkList::FileToDown, url); });
        post([saveName](UpdatePanel& p) { p.listAppended(WorkList::FileToSave, saveName); });
    }
}

void UpdateEngine::popQueueFront()
{
    m_lists.FileToDown.pop_front();
    m_lists.FileToSave.pop_front();
    m_queueCrc.pop_front();
    if (m_parts.panel) {
        post([](UpdatePanel& p) { p.listFrontRemoved(WorkList::FileToDown); });
        post([](UpdatePanel& p) { p.listFrontRemoved(WorkList::FileToSave); });
    }
}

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
