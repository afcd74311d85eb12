#pragma once
// Downloads ahead: up to N items of the download queue transfer at once, each on a worker
// thread of its own, into their staged files, and an archive that has arrived is unpacked into
// a staging folder of its own. The workers go on down the queue while the front item is still
// arriving or unpacking, up to a window of items well beyond N (kAheadWindow). The engine
// settles them one at a time in queue order: it replays the front item's transfer events to
// the page as if the transfer ran on its own thread now, then commits (a plain file) or moves
// in (an archive's staged entries) exactly as it does with one transfer at a time. The threads
// are owned here: the destructor cancels every transfer still running, joins the workers and
// removes every staged file and folder that was not taken, so nothing ahead of the item the
// engine stopped at is left behind.
//
// Memory stays flat: the window is a fixed number of items, bytes go to the disk as they
// arrive, and an item's recorded events are bounded (progress events of an item far ahead are
// merged once too many wait).

#include "kelra/core/ArchiveReader.h"
#include "kelra/core/HttpClient.h"
#include "kelra/core/update/DownloadChain.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelra::update {

// Where archives that arrived ahead of their turn are unpacked, below the installation folder.
inline constexpr std::string_view kAheadStagingFolder = ".kelrastaging";

// Items of the queue that may be fetched ahead of their turn, whatever N (at least N). One large
// archive takes one core for a few hundred milliseconds while it is unpacked; the items behind
// it, on loopback or a fast line a millisecond or so each, must not wait for it, or a second
// core has nothing to do, and a large archive far down the queue must be reached early enough
// not to be unpacked alone at the end. Each item costs at most kMaxWaitingEvents recorded
// events while it waits for its turn.
inline constexpr std::size_t kAheadWindow = 256;
// Bytes of archives that arrived and wait to be unpacked, beyond which the workers unpack
// before they fetch more: the disk holds at most this much more than with one item at a time.
inline constexpr std::int64_t kMaxArrivedBytes = std::int64_t{512} << 20;

struct AheadContext
{
    HttpClient& http;
    ArchiveReader& archives;
    std::filesystem::path installFolder;
    std::string archivePassword; // as the reader takes it (Windows-1252)
    std::function<bool()> stopRequested;
    std::function<std::chrono::steady_clock::time_point()> clock;
};

// One transfer event as it happened, with the engine clock's time of it.
struct RecordedEvent
{
    enum class Kind { Begin, Work, End };
    Kind kind = Kind::Work;
    std::int64_t value = 0;   // Begin: the expected size; Work: bytes received so far
    std::int64_t present = 0; // Begin: bytes of the file an earlier run left
    std::int64_t fromDisk = 0; // Work: of the bytes received, those taken from the disk
    std::chrono::steady_clock::time_point at{};
};

// An item of the window. The engine reads it only through AheadTransfers.
struct AheadItem
{
    DownloadItem item;
    std::uint64_t number = 0;           // order of entry into the window, names its folder
    std::unique_ptr<StagedFile> staged; // null: not fetched ahead (done at its turn instead)
    std::filesystem::path unpackFolder; // an archive's staging folder
    std::filesystem::path target;       // where it lands; empty when its name leads nowhere
    std::deque<RecordedEvent> events;   // not yet replayed
    FetchResult fetched;
    bool started = false;  // a worker took it (or it is not fetched ahead)
    bool arrived = false;  // an archive on the disk, whole and vouched for, waiting to be unpacked
    std::int64_t arrivedBytes = 0; // its size, which orders the unpacks ahead
    bool finished = false; // transfer (and unpack) over; the worker no longer touches it
    bool unpacked = false; // the archive's entries are all in unpackFolder
    std::string refusedName; // why the archive was refused whole (a name the launcher keeps)
};

class AheadTransfers
{
public:
    AheadTransfers(AheadContext context, unsigned parallel);
    ~AheadTransfers();
    AheadTransfers(const AheadTransfers&) = delete;
    AheadTransfers& operator=(const AheadTransfers&) = delete;

    // Brings the window up to the first kAheadWindow items of `queue`, whose front is the
    // window's front (the queue only ever loses its front, through take()).
    void fill(const std::deque<DownloadItem>& queue);

    // The front item's next event, waiting for it; false once its transfer is over and every
    // event was handed out, or when `giveUp` says so while waiting.
    bool nextEvent(RecordedEvent& event, const std::function<bool()>& giveUp);
    // The front item, once nextEvent said false; the window then moves on.
    std::unique_ptr<AheadItem> take();

    // Moves an unpacked archive's entries into baseFolder, replacing files of the same path.
    // Throws std::filesystem::filesystem_error when one cannot be moved.
    static void moveEntries(const std::filesystem::path& from,
                            const std::filesystem::path& baseFolder);
    // Removes an item's staged file and staging folder.
    static void discard(AheadItem& item);
    // Removes what a run that was killed left in the staging area: nothing waits for it.
    static void removeLeftovers(const std::filesystem::path& installFolder);

private:
    class Recorder;
    struct Task
    {
        AheadItem* item = nullptr;
        bool unpack = false;
        bool early = false; // an unpack of an item behind the front
    };
    void work();
    bool nextTask(Task& task); // m_mutex held
    void fetch(AheadItem& item);
    void unpack(AheadItem& item, bool early);
    void finish(AheadItem& item, const FetchResult& fetched, bool unpacked, bool early = false);
    bool fetchesAhead(const AheadItem& entry) const;
    std::filesystem::path area() const;

    bool isFront(const AheadItem& item) const; // m_mutex held

    AheadContext m_context;
    unsigned m_parallel;
    std::size_t m_windowSize;
    std::uint64_t m_entered = 0;
    std::mutex m_mutex;
    std::condition_variable m_changed; // the front item: an event, or its worker is done
    std::condition_variable m_work;    // an item no worker took yet, or the cancel flag
    std::deque<std::unique_ptr<AheadItem>> m_window; // queue order; m_mutex
    unsigned m_earlyUnpacks = 0; // unpacks of items behind the front under way; m_mutex
    std::atomic<bool> m_cancelled{false};
    std::vector<std::thread> m_workers;
};

} // namespace kelra::update
