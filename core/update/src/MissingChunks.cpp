/*
 * Worker threads claim indexes of m_wanted in order, fetch without holding the lock and leave each
 * outcome in m_arrived, from which next() hands them out in the wanted order. Taking one moves the
 * window on and lets waiting workers claim more. m_mutex guards the two counters, the map, the
 * byte count and m_stop, and m_changed wakes both sides. The client, the item and the owner are
 * held by reference and must outlive the object.
 */
#include "MissingChunks.h"

#include "kelra/core/update/ServerListClient.h"

#include <stdexcept>
#include <string>

namespace kelra::update {

HttpHeaders ChunkHeaders()
{
    HttpHeaders headers;
    for (auto& header : DownloadHeaders())
        if (header.first != "Pragma" && header.first != "Cache-Control")
            headers.push_back(std::move(header));
    return headers;
}

MissingChunks::MissingChunks(HttpClient& http, const DownloadItem& item,
                             std::vector<WantedChunk> wanted, const TransferEvents& owner)
    : m_http(http), m_item(item), m_wanted(std::move(wanted)), m_owner(owner)
{
    const auto count = std::min<std::size_t>(kTransfers, m_wanted.size());
    try {
        for (std::size_t i = 0; i < count; ++i)
            m_threads.emplace_back([this] { work(); });
    } catch (...) {
        // The destructor does not run for a constructor that throws, and destroying a thread that
        // is still joinable ends the program, so those already started are joined here.
        stopAll();
        throw;
    }
}

MissingChunks::~MissingChunks()
{
    stopAll();
}

void MissingChunks::stopAll()
{
    {
        // Set under the lock so a worker about to sleep cannot miss the wake-up. The joins come
        // after its release, since workers need the mutex to finish.
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    for (auto& t : m_threads)
        if (t.joinable())
            t.join();
    m_threads.clear();
}

std::optional<std::vector<std::byte>> MissingChunks::next()
{
    std::unique_lock lock(m_mutex);
    const std::size_t wanted = m_nextToTake;
    for (;;) {
        if (auto it = m_arrived.find(wanted); it != m_arrived.end()) {
            Arrived arrived = std::move(it->second);
            m_arrived.erase(it);
            // A failed chunk is taken as well, so the call after it moves on to the next index.
            ++m_nextToTake;
            lock.unlock();
            m_changed.notify_all();
            if (!arrived.good)
                return std::nullopt;
            return std::optional<std::vector<std::byte>>(std::move(arrived.bytes));
        }
        // Nothing is also returned after the last chunk, so the caller must know from its own
        // count when it has them all.
        if (m_stop || wanted >= m_wanted.size())
            return std::nullopt;
        // Woken by every arrival; the owner's give-up is seen within the wait's period.
        m_changed.wait_for(lock, std::chrono::milliseconds(100));
        if (m_owner.abandoned())
            return std::nullopt;
    }
}

std::int64_t MissingChunks::networkBytes() const
{
    std::lock_guard lock(m_mutex);
    return m_networkBytes;
}

// Takes m_mutex, so it must not be called with that held. Running transfers ask it through
// ChunkRequest, which is how stopAll reaches them.
bool MissingChunks::stopped() const
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stop)
            return true;
    }
    return m_owner.abandoned();
}

void MissingChunks::work()
{
    for (;;) {
        std::size_t index = 0;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [&] {
                return m_stop || m_nextToFetch >= m_wanted.size() ||
                       m_nextToFetch < m_nextToTake + kWindow;
            });
            if (m_stop || m_nextToFetch >= m_wanted.size())
                return;
            index = m_nextToFetch++;
        }
        auto bytes = fetch(m_wanted[index]);
        {
            std::lock_guard lock(m_mutex);
            Arrived& arrived = m_arrived[index];
            // A failure is stored too, or next() would go on waiting for this index.
            arrived.good = bytes.has_value();
            if (bytes)
                arrived.bytes = std::move(*bytes);
        }
        m_changed.notify_all();
    }
}

std::optional<std::vector<std::byte>> MissingChunks::fetch(const WantedChunk& chunk)
{
    if (auto bytes = fromStore(chunk))
        return bytes;
    if (stopped())
        return std::nullopt;
    return fromFile(chunk);
}

std::optional<std::vector<std::byte>> MissingChunks::fromStore(const WantedChunk& chunk)
{
    const ChunkSource& source = *m_item.chunks;
    // The body is decoded afterwards and may be a little longer than the chunk: for 65536 bytes
    // the limit is 65536 + 128 + 64 = 65728.
    BoundedBody body(static_cast<std::size_t>(chunk.entry.size) + chunk.entry.size / 512 + 64);
    ChunkRequest request([this] { return stopped(); }, 200);
    try {
        m_http.download(source.storeUrl + chunks::ChunkStorePath(chunk.entry.id), ChunkHeaders(),
                        body, request);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    {
        std::lock_guard lock(m_mutex);
        // Counted before decoding, so a damaged body counts, while a request that threw does not.
        m_networkBytes += static_cast<std::int64_t>(body.bytes().size());
    }
    return chunks::DecodeChunk(source.key, chunk.entry.id, chunk.entry.size, body.bytes());
}

std::optional<std::vector<std::byte>> MissingChunks::fromFile(const WantedChunk& chunk)
{
    BoundedBody body(chunk.entry.size);
    // A 200 would bring the file from its first byte instead of the range, so only 206 is
    // accepted.
    ChunkRequest request([this] { return stopped(); }, 206);
    HttpHeaders headers = DownloadHeaders();
    // Both ends of a range are inclusive: offset 1000 and size 500 give bytes=1000-1499.
    headers.emplace_back("Range", "bytes=" + std::to_string(chunk.offset) + "-" +
                                      std::to_string(chunk.offset + chunk.entry.size - 1));
    try {
        m_http.download(m_item.url, headers, body, request);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    {
        std::lock_guard lock(m_mutex);
        m_networkBytes += static_cast<std::int64_t>(body.bytes().size());
    }
    if (body.bytes().size() != chunk.entry.size ||
        chunks::NameOf(m_item.chunks->key, body.bytes()) != chunk.entry.id)
        return std::nullopt;
    return std::move(body.bytes());
}

} // namespace kelra::update
