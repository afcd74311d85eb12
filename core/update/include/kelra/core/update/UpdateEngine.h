#pragma once
// The update sequence: server switch, updater refresh, launcher self-check, folders, file
// catalogue, integrity scan, downloads and archives, and one of its ends (up to date,
// launcher handed over to the updater, stopped). It runs once, on the thread that calls
// CheckServerActive, and reaches the world only through the core's interfaces.

#include "kelra/core/ArchiveReader.h"
#include "kelra/core/HttpClient.h"
#include "kelra/core/Page.h"
#include "kelra/core/System.h"
#include "kelra/core/Taskbar.h"
#include "kelra/core/UiQueue.h"
#include "kelra/core/UpdaterImage.h"
#include "kelra/core/update/DownloadChain.h"
#include "kelra/core/update/ServerListClient.h"
#include "kelra/core/update/StatusTexts.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelra::update {

class SignedRelease;
class VerifiedFiles;
struct FileCheckItem;

inline constexpr std::string_view kGameWindowTitle = "Vardo2 - Quintor";
inline constexpr std::string_view kLauncherSaveName = "temp.data";

// The engine's seven working lists.
enum class WorkList {
    ListFolders,
    ListCache,
    ListFiles,
    LocalSave,
    CheckSum,
    FileToDown,
    FileToSave
};
const char* WorkListName(WorkList list);

// A window that wants to show the working lists and the two bars implements this. The
// engine posts every change through the UiQueue, so these run on the user-interface thread
// in the order the changes were made.
class UpdatePanel
{
public:
    virtual ~UpdatePanel() = default;
    virtual void listReplaced(WorkList list, const std::vector<std::string>& lines) = 0;
    virtual void listAppended(WorkList list, const std::string& line) = 0;
    virtual void listFrontRemoved(WorkList list) = 0;
    // bar 1: ProgressBar1 (step or file), bar 2: ProgressBar2 (overall).
    virtual void barChanged(int bar, std::int64_t position, std::int64_t maximum) = 0;
};

struct UpdateParts
{
    HttpClient& http;
    ArchiveReader& archives;
    Page& page;
    UiQueue& ui;
    Taskbar& taskbar;
    System& system;
    const UpdaterImage& updater;
    UpdatePanel* panel = nullptr; // optional mirror of lists and bars
};

struct UpdateSettings
{
    std::string updateBaseUrl;                // UpdateBaseUrl
    std::string archivePassword;              // ArchivePassword, UTF-8 (handed over as cp1252)
    std::filesystem::path installFolder;      // the launcher's folder; every name is taken from it
    std::filesystem::path launcherExecutable; // the launcher's own executable (full path)
    bool sendBrowserUserAgent = true;         // SendBrowserUserAgent
    bool skipLauncherSelfUpdate = false;      // SkipLauncherSelfUpdate
    std::string requestStamp;                 // RequestStamp; empty: made when the engine is built
    char decimalSeparator = LocaleDecimalSeparator(); // the user's decimal separator
    unsigned scanThreads = 0;                         // 0: DefaultScanThreads()
    // ParallelDownloads: how many queued items transfer at once (and archives unpack ahead of
    // their turn); the page, the log and the installation still see them one at a time, in
    // queue order. 1: one transfer at a time, on the calling thread. Above 1, clock and
    // stopRequested are also called from the transfer threads and must allow that.
    unsigned parallelDownloads = 1;
    // Progress events closer together than this update the bars but not the page.
    std::chrono::milliseconds progressInterval{100};
    // The clock of the transfer rate; empty: the steady clock.
    std::function<std::chrono::steady_clock::time_point()> clock;
    // Where failure lines go; empty: WriteErrorLog (a log that cannot be written is ignored).
    std::function<void(const std::string&)> errorLog;
    // ReleasePublicKey: the release key as 64 hex digits. Set, the run fetches the release
    // manifest first and trusts no list and installs no download that it does not name with
    // the same size and SHA-256 (SignedRelease.h). Empty: nothing of that runs.
    std::string releasePublicKey;
    // Where the newest accepted release sequence is kept; empty: kAcceptedReleaseFile in the
    // installation folder.
    std::filesystem::path releaseStateFile;
    // True once the launcher is closing. Looked at between steps and items, inside transfers
    // and the scan; the sequence then ends as Stopped without further lines in the log (what
    // fails because of the close is not a failure of the update). Empty: never.
    std::function<bool()> stopRequested;
};

enum class UpdateEnd {
    NotRun,
    UpToDate,         // the completion was shown and play enabled
    LauncherReplaced, // the updater was started and the process asked to end
    Stopped,          // a step ended the sequence; play stays disabled
    Incomplete,       // every item was tried, some failed: a failure status, play disabled
};
const char* UpdateEndName(UpdateEnd end);

struct ProgressBarState
{
    std::int64_t position = 0;
    std::int64_t maximum = 100;
};

struct RunState
{
    std::string RequestStamp;
    long long DownloadIndex = 1;
    long long DownloadTotal = 0;
    bool QueueCounted = false;
    bool LauncherUpdatePending = false;
    bool DownloadStarted = false;
    std::string CurrentUrl;
    std::string CurrentSaveName;
    long long FailedItems = 0;  // items of this run that could not be installed
    long long FailedChecks = 0; // catalogue or files that could not be checked (codes 5, 7, 8)
    std::string StopReason;    // why the sequence ended early (for operators), else empty
};

struct WorkLists
{
    std::vector<std::string> ListFolders, ListCache, ListFiles, LocalSave, CheckSum;
    // The download queue, worked from the front. Each item carries its URL, save name and CRC
    // together, so they cannot drift apart; the two queues a window mirrors are views of it.
    std::deque<DownloadItem> Queue;

    std::deque<std::string> FileToDown() const;
    std::deque<std::string> FileToSave() const;
};

class AheadTransfers;
struct AheadItem;
struct RecordedEvent;

class UpdateEngine
{
public:
    UpdateEngine(UpdateParts parts, UpdateSettings settings);
    ~UpdateEngine();
    UpdateEngine(const UpdateEngine&) = delete;
    UpdateEngine& operator=(const UpdateEngine&) = delete;

    // The whole sequence, steps 1 to 8, on the calling thread. Runs once; a second call
    // returns the first run's end. For the hand-over it calls System::terminateSelf and so
    // does not return when that ends the process.
    UpdateEnd CheckServerActive();

    // What a run would download, found without changing anything: the server switch, the
    // launcher self-check, the lists and the scan, but no updater written, no folder made and
    // nothing fetched (nor a leftover archive removed). Afterwards lists().Queue holds the
    // items a run would download (only the new launcher when it is out of date). Ends
    // UpToDate (nothing to download, every file checked), Incomplete (something to download,
    // or files that could not be checked) or Stopped where a run would stop. Runs once, like
    // CheckServerActive, and instead of it.
    UpdateEnd CheckOnly();

    UpdateEnd end() const { return m_end; }
    const RunState& state() const { return m_state; }
    const WorkLists& lists() const { return m_lists; }
    const ProgressBarState& progressBar1() const { return m_bar1; }
    const ProgressBarState& progressBar2() const { return m_bar2; }
    const ServerListClient& server() const { return m_server; }

private:
    class Transfer;
    enum class Next { Go, End };
    enum class ItemResult { Done, StopSequence };

    Next CheckActive();
    Next RefreshUpdater();
    Next CheckLauncherVersion(bool& launcherOutOfDate);
    Next FetchFolderList();
    void CreateFolders();
    void FetchFileList();
    Next ScanFiles();
    bool RefuseReservedNames();
    UpdateEnd DownloadNext();
    void startAhead();
    ItemResult DownloadFile();
    // The steps of one item: shown and taken from the queue's front, its staged file made,
    // fetched into it, installed (or failed), and removed from the queue.
    DownloadItem startItem();
    std::unique_ptr<StagedFile> stageItem(const DownloadItem& item);
    void installFile(const DownloadItem& item, StagedFile& staged, const FetchResult& fetched);
    void installArchive(const DownloadItem& item, StagedFile& staged, const FetchResult& fetched);
    bool ExtractArchive(const std::string& archiveName, const std::filesystem::path& archive,
                        const std::filesystem::path& baseFolder);
    void failItem(const DownloadItem& item, StagedFile& staged, const FetchResult& fetched);
    // Downloads ahead (EngineAhead.cpp): the front item's recorded events shown, then the item
    // settled as if it had just been fetched here.
    std::unique_ptr<AheadItem> replayAhead();
    void replay(const RecordedEvent& event);
    void installAhead(const DownloadItem& item, AheadItem& ahead);
    std::filesystem::path archiveBase(const std::string& saveName) const;
    // Signed releases (EngineRelease.cpp): each passes (true, Go) at once without a release key.
    Next VerifyRelease();
    bool bindQueueToRelease();
    // Chunked patches (EngineChunks.cpp): items whose file the release serves in chunks too.
    void bindQueueToChunks();
    // The scan's items get the manifest's entries for the installed files; false (the release
    // refused) when the manifest does not name one.
    bool bindScanToRelease(std::vector<FileCheckItem>& items);
    // Keeps what the signed scan verified for the next one (VerifiedFiles.h).
    void saveVerified();
    // Whether the launcher on the disk is the one the release signed.
    bool launcherIsSigned(const std::string& launcherUrl) const;
    bool acceptDownload(const DownloadItem& item, StagedFile& staged, const FetchResult& fetched);
    bool launcherVerified();
    Next refuseRelease(const std::string& line);
    void finishItem();
    UpdateEnd Finish();
    // The failure status of a run that did not install everything, and the taskbar's error.
    void showIncomplete();
    void UpdateComplete();

    // Progress and status.
    void UpdateDownloadInformation(const std::string& value);
    void UpdateProgressBar(int bar, long long value);
    void ProgressStatus();
    void SetOverallProgress(std::int64_t maximum, std::int64_t position);
    // present: bytes of the file an earlier run left, which the transfer continues.
    void LauncherConnectionWorkBegin(std::int64_t expected,
                                     std::chrono::steady_clock::time_point at,
                                     std::int64_t present = 0);
    // fromDisk: bytes of this transfer taken from the disk instead of the network.
    void LauncherConnectionWork(std::int64_t received, std::chrono::steady_clock::time_point at,
                                std::int64_t fromDisk = 0);
    void LauncherConnectionWorkEnd();

    void setBarMaximum(int bar, std::int64_t maximum);
    void setBarPosition(int bar, std::int64_t position, bool mirror = true);
    void replaceList(WorkList list, std::vector<std::string>& target,
                     std::vector<std::string> lines);
    void enqueue(DownloadItem item);
    void popQueueFront();
    void log(const std::string& line);
    void stop(std::string reason);
    bool stopping() const;
    // Ends the sequence when the launcher is closing; true then.
    bool closing();
    std::chrono::steady_clock::time_point now() const;
    void post(std::function<void(UpdatePanel&)> change);

    UpdateParts m_parts;
    UpdateSettings m_settings;
    ServerListClient m_server;
    UpdateEnd m_end = UpdateEnd::NotRun;
    bool m_ran = false;
    bool m_checkOnly = false;
    bool m_listsRefused = false; // a list named what the launcher keeps: none of them is used
    RunState m_state;
    WorkLists m_lists;
    ProgressBarState m_bar1;
    ProgressBarState m_bar2;

    // Transfer state.
    std::int64_t m_receivedCount = 0; // ReceivedCount
    std::int64_t m_expectedSize = 0;  // ExpectedSize
    std::int64_t m_fileSize = 0;      // FileSize
    std::int64_t m_continuedFrom = 0; // bytes of the file before this transfer: not in its rate
    std::unique_ptr<SignedRelease> m_release; // only with a release key
    std::unique_ptr<VerifiedFiles> m_verified; // the signed scan's records
    std::optional<release::ManifestEntry> m_launcherEntry;
    std::chrono::steady_clock::time_point m_transferStart{};
    std::chrono::steady_clock::time_point m_lastShown{};
    bool m_shownThisTransfer = false;
    // The items transferring ahead of their turn, while the download loop runs.
    std::unique_ptr<AheadTransfers> m_ahead;
};

// Failure lines of the update path.
std::string CheckFailureLine(int code); // "Falha no processamento de checagem ZulLauncher [cod: N]"
inline constexpr std::string_view kUpdaterRefreshFailure =
    "Falha ao atualizar ZulLauncher [cod: 18]";
inline constexpr std::string_view kTransferBarFailure =
    "Houve um erro no processamento de atualização [cod: 10]";
std::string
DownloadFailureLine(std::string_view saveName); // "Houve uma falha na atualização do arquivo: "
std::string
UnpackFailureLine(std::string_view archiveName); // "Houve uma falha ao descompactar o arquivo!: "

} // namespace kelra::update
