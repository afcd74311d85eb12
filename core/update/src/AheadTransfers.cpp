#include "AheadTransfers.h"

#include "kelra/common/AtomicFile.h"
#include "kelra/common/Workers.h"
#include "kelra/core/update/InstallPaths.h"

#include <algorithm>
#include <system_error>

namespace kelra::update {

namespace fs = std::filesystem;

namespace {

// Events of one item that wait for their turn before progress events are merged: an item far
// ahead then shows fewer steps of its progress, but never holds memory in proportion to its size.
constexpr std::size_t kMaxWaitingEvents = 1024;
// How often a wait for the front item looks whether the engine gives up.
constexpr std::chrono::milliseconds kGiveUpPoll{50};
// What the archive reader leaves of an entry it could not finish (it removes it itself).
constexpr std::string_view kReaderPartSuffix = ".kelra-part";

// Compared in the system's own form of names: an entry name need not convert to any other.
bool endsWith(const fs::path& path, std::string_view suffix)
{
    const auto& name = path.native();
    const auto tail = fs::path(suffix).native();
    return name.size() >= tail.size() &&
           name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
}

// Renames `from` over `to`, a read-only target too; a base folder on another file system (a
// linked "pack") gets a copy.
void replaceEntry(const fs::path& from, const fs::path& to)
{
    try {
        MoveFileOver(from, to);
        return;
    } catch (const std::system_error&) {
    }
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::remove(from);
}

} // namespace

// An item's transfer events, kept for the engine until the item's turn.
class AheadTransfers::Recorder : public FetchEvents
{
public:
    Recorder(AheadTransfers& owner, AheadItem& item) : m_owner(owner), m_item(item) {}
    void continuedFrom(std::int64_t present) override { m_present = present; }
    void fromDisk(std::int64_t bytes) override { m_fromDisk = bytes; }
    void workBegin(std::int64_t expected) override
    {
        m_fromDisk = 0;
        push(RecordedEvent::Kind::Begin, expected);
    }
    void work(std::int64_t received) override
    {
        // Leaves the transfer at its next chunk once the window is taken down or the launcher
        // is closing.
        if (abandoned())
            throw StopRequested();
        push(RecordedEvent::Kind::Work, received);
    }
    void workEnd() override { push(RecordedEvent::Kind::End, 0); }
    bool abandoned() const override
    {
        return m_owner.m_cancelled ||
               (m_owner.m_context.stopRequested && m_owner.m_context.stopRequested());
    }

private:
    void push(RecordedEvent::Kind kind, std::int64_t value)
    {
        const auto at = m_owner.m_context.clock ? m_owner.m_context.clock()
                                                : std::chrono::steady_clock::now();
        bool front = false;
        {
            std::lock_guard lock(m_owner.m_mutex);
            front = m_owner.isFront(m_item);
            auto& events = m_item.events;
            if (kind == RecordedEvent::Kind::Work && events.size() >= kMaxWaitingEvents &&
                events.back().kind == RecordedEvent::Kind::Work) {
                events.back() = RecordedEvent{kind, value, 0, m_fromDisk, at};
            } else {
                const std::int64_t present = kind == RecordedEvent::Kind::Begin ? m_present : 0;
                const std::int64_t disk = kind == RecordedEvent::Kind::Work ? m_fromDisk : 0;
                events.push_back(RecordedEvent{kind, value, present, disk, at});
            }
        }
        // Only the sequence's thread waits for events, and only for the front item's: an item
        // further ahead is read once it is the front, without a wake-up per chunk.
        if (front)
            m_owner.m_changed.notify_all();
    }

    AheadTransfers& m_owner;
    AheadItem& m_item;
    std::int64_t m_present = 0;
    std::int64_t m_fromDisk = 0;
};

AheadTransfers::AheadTransfers(AheadContext context, unsigned parallel)
    : m_context(std::move(context)), m_parallel(std::max(1u, parallel)),
      m_windowSize(std::max<std::size_t>(m_parallel, kAheadWindow))
{
    removeLeftovers(m_context.installFolder);
    m_workers.reserve(m_parallel);
    try {
        for (unsigned i = 0; i < m_parallel; ++i)
            m_workers.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
        // Fewer threads than asked for still work the window, one item each; with none at all
        // every item is fetched at its turn by the engine itself.
    }
}

AheadTransfers::~AheadTransfers()
{
    m_cancelled = true;
    {
        // Taken so no worker misses the wake-up between its check and its wait.
        std::lock_guard lock(m_mutex);
    }
    m_work.notify_all();
    m_changed.notify_all();
    for (auto& worker : m_workers)
        worker.join();
    for (auto& item : m_window) {
        // A part the server's file could be noted for is continued by the next run, as one
        // the sequence's own transfer leaves; everything else of the item goes (an archive
        // that arrived whole too: there is nothing left to continue).
        if (item->staged && !item->arrived)
            item->staged->keepForNextRun();
        discard(*item);
    }
    std::error_code ec;
    fs::remove(area(), ec); // only when empty: a folder in use by nobody else's items
}

fs::path AheadTransfers::area() const
{
    return m_context.installFolder / kAheadStagingFolder;
}

bool AheadTransfers::fetchesAhead(const AheadItem& entry) const
{
    if (m_workers.empty())
        return false;
    // Two items of the window with the same target would share a staged file: the later one
    // waits for its turn.
    for (const auto& other : m_window) {
        if (other->item.saveName == entry.item.saveName ||
            (!entry.target.empty() && other->target == entry.target))
            return false;
    }
    return true;
}

void AheadTransfers::fill(const std::deque<DownloadItem>& queue)
{
    std::size_t added = 0;
    std::lock_guard lock(m_mutex);
    while (m_window.size() < std::min(m_windowSize, queue.size())) {
        ++added;
        auto entry = std::make_unique<AheadItem>();
        entry->item = queue[m_window.size()];
        entry->number = ++m_entered;
        entry->target = ResolveFileInside(m_context.installFolder, entry->item.saveName)
                            .value_or(fs::path());
        if (!fetchesAhead(*entry)) {
            entry->started = true;
            entry->finished = true;
        }
        entry->unpackFolder = area() / std::to_string(entry->number);
        m_window.push_back(std::move(entry));
    }
    // One worker per new item: the others have nothing new to do.
    if (added == 1)
        m_work.notify_one();
    else if (added > 1)
        m_work.notify_all();
}

bool AheadTransfers::isFront(const AheadItem& item) const
{
    return !m_window.empty() && m_window.front().get() == &item;
}

bool AheadTransfers::nextEvent(RecordedEvent& event, const std::function<bool()>& giveUp)
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        AheadItem& front = *m_window.front();
        if (!front.events.empty()) {
            event = front.events.front();
            front.events.pop_front();
            return true;
        }
        if (front.finished)
            return false;
        m_changed.wait_for(lock, kGiveUpPoll);
        lock.unlock();
        const bool stop = giveUp && giveUp();
        lock.lock();
        if (stop)
            return false;
    }
}

std::unique_ptr<AheadItem> AheadTransfers::take()
{
    std::unique_ptr<AheadItem> item;
    bool waiting = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_window.empty() || !m_window.front()->finished)
            return nullptr;
        item = std::move(m_window.front());
        m_window.pop_front();
        waiting = !m_window.empty() && m_window.front()->arrived;
    }
    // The new front's archive may have arrived while every unpack slot was taken: it is
    // unpacked before anything else, and an idle worker must hear of it now.
    if (waiting)
        m_work.notify_one();
    return item;
}

void AheadTransfers::work()
{
    for (;;) {
        Task task;
        {
            std::unique_lock lock(m_mutex);
            m_work.wait(lock, [&] { return m_cancelled || nextTask(task); });
            if (m_cancelled)
                return;
        }
        if (task.unpack)
            unpack(*task.item, task.early);
        else
            fetch(*task.item);
    }
}

// Transfers first, in queue order: they cost little besides the wait for the server, and an
// archive's size is only known once it is on the disk. The front item's unpack, which the
// sequence is waiting for, before anything. Then the largest archive that arrived, by at most
// half the workers at once: a large archive far down the window is so started early instead
// of unpacked alone on one core after everything else is done, and the other workers keep the
// items at the front moving.
bool AheadTransfers::nextTask(Task& task)
{
    if (m_window.empty())
        return false;
    AheadItem* front = m_window.front().get();
    if (front->arrived) {
        front->arrived = false;
        task = Task{front, true, false};
        return true;
    }
    AheadItem* untaken = nullptr;
    AheadItem* largest = nullptr;
    std::int64_t waiting = 0;
    for (const auto& item : m_window) {
        if (!item->started && !untaken)
            untaken = item.get();
        if (item->arrived) {
            waiting += item->arrivedBytes;
            if (!largest || item->arrivedBytes > largest->arrivedBytes)
                largest = item.get();
        }
    }
    if (untaken && waiting < kMaxArrivedBytes) {
        untaken->started = true;
        task = Task{untaken, false, false};
        return true;
    }
    if (largest && m_earlyUnpacks < std::max(1u, m_parallel / 2)) {
        largest->arrived = false;
        ++m_earlyUnpacks;
        task = Task{largest, true, true};
        return true;
    }
    return false;
}

void AheadTransfers::fetch(AheadItem& item)
{
    try {
        item.staged = StageDownload(item.item, m_context.installFolder);
    } catch (const std::exception&) {
        // Fetched at its turn instead, where a failure counts as it always did (an earlier
        // item may also make the way for it: a folder an archive brings).
        finish(item, FetchResult{}, false);
        return;
    }
    Recorder recorder(*this, item);
    const FetchResult fetched = FetchItem(m_context.http, item.item, *item.staged, recorder);
    // Bytes a signed release does not vouch for are never unpacked: at the item's turn the
    // engine refuses them as it refuses them from a transfer of its own.
    const ReleaseVerdict verdict = CheckAgainstRelease(item.item, fetched);
    const bool vouched = verdict == ReleaseVerdict::Unsigned || verdict == ReleaseVerdict::Matches;
    if (fetched.complete && vouched && item.item.isArchive() && !m_cancelled) {
        std::error_code ec;
        const auto size = fs::file_size(item.staged->path(), ec);
        {
            std::lock_guard lock(m_mutex);
            item.fetched = fetched;
            item.arrivedBytes = ec ? 0 : static_cast<std::int64_t>(size);
            item.arrived = true;
        }
        m_work.notify_one();
        return;
    }
    finish(item, fetched, false);
}

void AheadTransfers::unpack(AheadItem& item, bool early)
{
    bool unpacked = false;
    try {
        fs::create_directories(item.unpackFolder);
        m_context.archives.extractAll(item.staged->path(), item.unpackFolder,
                                      m_context.archivePassword);
        unpacked = true;
    } catch (const ArchiveNameRefused& e) {
        item.refusedName = e.what();
    } catch (const std::exception&) {
        // The entries written before the failure are moved in at the item's turn, as an
        // unpack straight into the installation would have left them.
    }
    item.staged->rollBack();
    finish(item, item.fetched, unpacked, early);
}

void AheadTransfers::finish(AheadItem& item, const FetchResult& fetched, bool unpacked,
                            bool early)
{
    bool front = false;
    {
        std::lock_guard lock(m_mutex);
        item.fetched = fetched;
        item.unpacked = unpacked;
        item.finished = true;
        front = isFront(item);
        m_earlyUnpacks -= early ? 1 : 0;
    }
    // The sequence's thread waits for the front item only; it looks at the next one itself.
    if (front)
        m_changed.notify_all();
    if (early)
        m_work.notify_one(); // an unpack slot is free again
}

void AheadTransfers::moveEntries(const fs::path& from, const fs::path& baseFolder)
{
    std::error_code ec;
    if (!fs::is_directory(from, ec))
        return;
    // Listed first: the folder is not read while entries leave it.
    std::vector<fs::directory_entry> entries;
    for (auto it = fs::recursive_directory_iterator(from); it != fs::recursive_directory_iterator();
         ++it)
        entries.push_back(*it);
    for (const auto& entry : entries) {
        const fs::path to = baseFolder / entry.path().lexically_relative(from);
        if (entry.is_directory() && !entry.is_symlink()) {
            fs::create_directories(to);
            continue;
        }
        if (endsWith(entry.path(), kReaderPartSuffix))
            continue;
        fs::create_directories(to.parent_path());
        replaceEntry(entry.path(), to);
    }
    // Emptied folders go now, deepest first, so the item's folder is not read a second time
    // when the item is discarded (which still removes whatever stays).
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (it->is_directory() && !it->is_symlink())
            fs::remove(it->path(), ec);
    }
    fs::remove(from, ec);
}

void AheadTransfers::removeLeftovers(const fs::path& installFolder)
{
    std::error_code ec;
    if (fs::exists(fs::symlink_status(installFolder / kAheadStagingFolder, ec)))
        fs::remove_all(installFolder / kAheadStagingFolder, ec);
}

void AheadTransfers::discard(AheadItem& item)
{
    item.staged.reset();
    std::error_code ec;
    fs::remove_all(item.unpackFolder, ec);
}

} // namespace kelra::update
