/*
 * Compares installed files with what the release or the catalogue expects, and reports each result
 * to a callback in list order. CheckFile judges one file: against a signed manifest entry when the
 * item carries one, otherwise by its CRC32. CheckFilesInOrder spreads those checks over worker
 * threads, which claim indexes from a shared OrderedChecks, while the calling thread takes the
 * results in ascending order and runs the callback itself. A short list or a single thread skips
 * the pool.
 */
#include "kelra/core/update/FileScanner.h"

#include "kelra/common/Crc32.h"
#include "kelra/common/FileIdentity.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace kelra::update {

namespace fs = std::filesystem;

namespace {

FileCheck compareWithEntry(const FileCheckItem& item)
{
    // The caller must have made sure that both item.installed and item.path are set; they are
    // dereferenced unchecked.
    const release::ManifestEntry& entry = *item.installed;
    const auto before = IdentityOf(*item.path);
    if (!before)
        return FileCheck::Unreadable;
    // A file of another size differs without being read.
    if (before->size != static_cast<std::uint64_t>(entry.size))
        return FileCheck::Differs;
    if (item.verified && item.verified->stillVerified(item.localPath, *before, entry.sha256)) {
        item.verified->record(item.localPath, *before, entry.sha256);
        return FileCheck::Matches;
    }
    const auto digest = release::FileSha256(*item.path);
    if (digest.size != entry.size || digest.sha256 != entry.sha256)
        return FileCheck::Differs;
    // Kept only when nothing touched the file while it was read.
    if (item.verified && IdentityOf(*item.path) == before)
        item.verified->record(item.localPath, *before, entry.sha256);
    return FileCheck::Matches;
}

} // namespace

FileCheck CheckFile(const FileCheckItem& item)
{
    if (!item.path)
        return FileCheck::Missing;
    std::error_code ec;
    const auto status = fs::status(*item.path, ec);
    if (ec) {
        // An absent path can come with or without an error code, so not_found is tested here and
        // again below.
        if (status.type() == fs::file_type::not_found ||
            ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory)
            return FileCheck::Missing;
        return FileCheck::Unreadable;
    }
    if (status.type() == fs::file_type::not_found || status.type() == fs::file_type::directory)
        return FileCheck::Missing;
    // A FIFO, device or socket where a game file belongs is not that file, and opening it
    // could block the scan for good: it is replaced like any differing file, never read.
    if (status.type() != fs::file_type::regular)
        return FileCheck::Differs;
    // A failed read becomes a result here because an exception leaving a worker thread would
    // terminate the process.
    try {
        if (item.installed)
            return compareWithEntry(item);
        return FileCRC32Differs(*item.path, item.expectedCrc) ? FileCheck::Differs
                                                              : FileCheck::Matches;
    } catch (const std::exception&) {
        return FileCheck::Unreadable;
    }
}

unsigned DefaultScanThreads()
{
    // hardware_concurrency may return 0 when unknown. The result stays within 2 to 4: 0 gives 2, 3
    // gives 3, 16 gives 4.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return std::clamp(cores, 2u, 4u);
}

namespace {

// Marks a slot no worker has filled yet, so it must differ from every FileCheck value.
constexpr int kPending = -1;

// Results are claimed and written by the workers and read by the consumer; the window keeps
// the workers from running arbitrarily far ahead of a slow consumer.
class OrderedChecks
{
public:
    OrderedChecks(const std::vector<FileCheckItem>& items, std::size_t window)
        : m_items(items), m_results(items.size(), kPending), m_window(window)
    {}

    void work()
    {
        for (;;) {
            std::size_t index;
            {
                std::unique_lock lock(m_mutex);
                // With a window of 64 and nothing consumed, indexes 0 to 63 can be claimed; 64
                // waits until take(0) raises m_consumed to 1.
                m_space.wait(lock, [&] {
                    return m_stop || m_next >= m_items.size() || m_next < m_consumed + m_window;
                });
                if (m_stop || m_next >= m_items.size())
                    return;
                index = m_next++;
            }
            // Runs without the lock, so that files are read in parallel.
            const FileCheck result = CheckFile(m_items[index]);
            {
                std::lock_guard lock(m_mutex);
                m_results[index] = static_cast<int>(result);
            }
            m_ready.notify_all();
        }
    }

    FileCheck take(std::size_t index)
    {
        std::unique_lock lock(m_mutex);
        m_ready.wait(lock, [&] { return m_results[index] != kPending; });
        // Counts everything up to index as consumed, which holds only if indexes are taken in
        // ascending order.
        m_consumed = index + 1;
        const auto result = static_cast<FileCheck>(m_results[index]);
        lock.unlock();
        m_space.notify_all();
        return result;
    }

    // Workers finish the file they are on, then return without claiming another.
    void stop()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_space.notify_all();
    }

private:
    const std::vector<FileCheckItem>& m_items;
    std::vector<int> m_results;
    const std::size_t m_window;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::condition_variable m_space;
    std::size_t m_next = 0;
    std::size_t m_consumed = 0;
    bool m_stop = false;
};

} // namespace

void CheckFilesInOrder(const std::vector<FileCheckItem>& items, unsigned threads,
                       const std::function<void(std::size_t, FileCheck)>& consume)
{
    if (threads <= 1 || items.size() <= 1) {
        for (std::size_t i = 0; i < items.size(); ++i)
            consume(i, CheckFile(items[i]));
        return;
    }
    const unsigned workers = static_cast<unsigned>(std::min<std::size_t>(threads, items.size()));
    OrderedChecks checks(items, std::max<std::size_t>(64, 16u * workers));
    std::vector<std::thread> pool;
    pool.reserve(workers);
    // Declared last, so it is destroyed before the pool and the checks, even when consume throws
    // or a thread fails to start. Stopping comes first: a worker waiting for window space would
    // otherwise never be joined.
    struct Join
    {
        OrderedChecks& checks;
        std::vector<std::thread>& pool;
        ~Join()
        {
            checks.stop();
            for (auto& t : pool)
                t.join();
        }
    } join{checks, pool};
    for (unsigned w = 0; w < workers; ++w)
        pool.emplace_back([&checks] { checks.work(); });
    for (std::size_t i = 0; i < items.size(); ++i)
        consume(i, checks.take(i));
}

} // namespace kelra::update
