#include "AheadTransfers.h"
#include "kelra/common/Workers.h"
#include "kelra/core/update/UpdateEngine.h"

// One item of the download queue: taken from the front, fetched through DownloadChain into its
// staged file, and installed from there (a plain file committed over its target, an archive
// unpacked by EngineArchive.cpp) or failed, which rolls the staged file back.

namespace kelra::update {

// The download client's transfer events, handed to the engine's handlers.
class UpdateEngine::Transfer : public FetchEvents
{
public:
    explicit Transfer(UpdateEngine& engine) : m_engine(engine) {}
    void continuedFrom(std::int64_t present) override { m_present = present; }
    void workBegin(std::int64_t expected) override
    {
        m_fromDisk = 0;
        m_engine.LauncherConnectionWorkBegin(expected, m_engine.now(), m_present);
    }
    void work(std::int64_t received) override
    {
        // Leaves the transfer at its next chunk when the launcher is closing.
        if (m_engine.stopping())
            throw StopRequested();
        m_engine.LauncherConnectionWork(received, m_engine.now(), m_fromDisk);
    }
    void fromDisk(std::int64_t bytes) override { m_fromDisk = bytes; }
    void workEnd() override { m_engine.LauncherConnectionWorkEnd(); }

private:
    UpdateEngine& m_engine;
    std::int64_t m_present = 0;
    std::int64_t m_fromDisk = 0;
};

UpdateEngine::ItemResult UpdateEngine::DownloadFile()
{
    const DownloadItem item = startItem();
    if (m_ahead) {
        const auto ahead = replayAhead();
        if (!ahead) {
            stop("the launcher is closing");
            return ItemResult::StopSequence;
        }
        if (ahead->staged) {
            if (!acceptDownload(item, *ahead->staged, ahead->fetched)) {
                AheadTransfers::discard(*ahead);
                return ItemResult::StopSequence;
            }
            installAhead(item, *ahead);
            finishItem();
            return ItemResult::Done;
        }
        // Not fetched ahead: fetched here and now, as with one transfer at a time.
    }
    const auto staged = stageItem(item);
    if (!staged)
        return ItemResult::StopSequence;
    Transfer events(*this);
    const FetchResult fetched = FetchItem(m_parts.http, item, *staged, events);
    if (stopping()) {
        // Cut off by the close: the item stays queued, and its part stays for the next run
        // to continue when the server's file could be noted (else it goes).
        staged->keepForNextRun();
        stop("the launcher is closing");
        return ItemResult::StopSequence;
    }
    if (!acceptDownload(item, *staged, fetched))
        return ItemResult::StopSequence;
    if (item.isArchive())
        installArchive(item, *staged, fetched);
    else
        installFile(item, *staged, fetched);
    finishItem();
    return ItemResult::Done;
}

DownloadItem UpdateEngine::startItem()
{
    m_state.DownloadStarted = true;
    DownloadItem item = m_lists.Queue.front();
    m_state.CurrentUrl = item.url;
    m_state.CurrentSaveName = item.saveName;
    UpdateDownloadInformation(DownloadStatusText(m_state.DownloadIndex, m_state.DownloadTotal));
    return item;
}

std::unique_ptr<StagedFile> UpdateEngine::stageItem(const DownloadItem& item)
{
    try {
        return StageDownload(item, m_settings.installFolder);
    } catch (const std::exception&) {
        // The target cannot be created: the sequence ends at this item, which stays queued
        // with everything after it. None of them is installed in this run, and the player is
        // told so rather than left with the download status.
        log(DownloadFailureLine(item.saveName));
        m_state.FailedItems += static_cast<long long>(m_lists.Queue.size());
        showIncomplete();
        stop("cannot create the download target for " + item.saveName);
        return nullptr;
    }
}

void UpdateEngine::installFile(const DownloadItem& item, StagedFile& staged,
                               const FetchResult& fetched)
{
    if (!MatchesCatalogue(item, fetched))
        return failItem(item, staged, fetched);
    try {
        // The new launcher must be whole on the disk before the updater can take it; a game
        // file damaged by a power cut is found and fetched by the next scan.
        staged.commit(m_state.LauncherUpdatePending ? Durability::Flushed : Durability::Cached);
    } catch (const std::exception&) {
        failItem(item, staged, fetched);
    }
}

void UpdateEngine::failItem(const DownloadItem& item, StagedFile& staged,
                            const FetchResult& fetched)
{
    // Bytes that arrived whole and are wrong go; a transfer that was cut off leaves its bytes
    // for the next run to continue (when the server's file could be noted), and the check at
    // the end of that run decides about them.
    // A body stopped at the disk's reserve has no end that a later run could reach.
    if (fetched.complete || fetched.diskReserveReached)
        staged.rollBack();
    else
        staged.keepForNextRun();
    log(DownloadFailureLine(item.saveName));
    if (fetched.diskReserveReached)
        log("The answer for " + item.saveName +
            " was stopped where the disk would have kept less than " +
            std::to_string(kDiskReserveBytes >> 20) + " MiB free; it was removed");
    // An archive that did not arrive whole is never unpacked, but operators search the log for
    // the unpack line of every archive that did not go in.
    if (item.isArchive())
        log(UnpackFailureLine(item.saveName + std::string(kArchiveFileSuffix)));
    ++m_state.FailedItems;
}

void UpdateEngine::finishItem()
{
    popQueueFront();
    ++m_state.DownloadIndex;
}

} // namespace kelra::update
