#pragma once
// The chunks of a file that the player's disk does not hold, fetched a few at a time on the
// HTTP client's kept-alive connections while the file is built in order. Each arrives checked
// against its name; one the store cannot give (missing, damaged) is asked for once more as its
// range of the whole file, checked the same way. Memory: at most kWindow chunks fetched ahead
// of the one the file waits for.

#include "kelra/core/HttpClient.h"
#include "kelra/core/update/DownloadChain.h"

#include <condition_variable>
#include <functional>
#include <stdexcept>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace kelra::update {

struct WantedChunk
{
    std::int64_t offset = 0; // in the new file
    chunks::ChunkEntry entry;
};

// A body into memory, refused past `limit` bytes.
class BoundedBody final : public ByteSink
{
public:
    explicit BoundedBody(std::size_t limit) : m_limit(limit) {}
    void write(std::span<const std::byte> bytes) override
    {
        if (bytes.size() > m_limit - m_bytes.size())
            throw std::runtime_error("the answer is longer than expected");
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
    }
    std::vector<std::byte>& bytes() { return m_bytes; }

private:
    std::size_t m_limit;
    std::vector<std::byte> m_bytes;
};

// A request of the chunk machinery: no page events, given up with its owner, and refused at
// the head unless it has the status asked for.
class ChunkRequest final : public TransferEvents
{
public:
    ChunkRequest(std::function<bool()> stopped, long status)
        : m_stopped(std::move(stopped)), m_status(status)
    {}
    void responded(const HttpResponseHead& head) override
    {
        if (head.status != m_status)
            throw std::runtime_error("unexpected status");
    }
    void workBegin(std::int64_t) override {}
    void work(std::int64_t) override {}
    void workEnd() override {}
    bool abandoned() const override { return m_stopped(); }

private:
    std::function<bool()> m_stopped;
    long m_status;
};

// Chunks and indexes are named by their bytes and never change: a cache may keep them.
HttpHeaders ChunkHeaders();

class MissingChunks
{
public:
    static constexpr unsigned kTransfers = 4;
    static constexpr std::size_t kWindow = 16;

    // `abandoned` is asked from the fetching threads: true once the owner gives up.
    MissingChunks(HttpClient& http, const DownloadItem& item, std::vector<WantedChunk> wanted,
                  const TransferEvents& owner);
    ~MissingChunks();
    MissingChunks(const MissingChunks&) = delete;
    MissingChunks& operator=(const MissingChunks&) = delete;

    // The bytes of the next wanted chunk, in the order given; nothing when neither the store
    // nor the file's URL gave its bytes (or the owner gave up).
    std::optional<std::vector<std::byte>> next();
    // Body bytes that came over the network so far.
    std::int64_t networkBytes() const;

private:
    void stopAll();
    void work();
    std::optional<std::vector<std::byte>> fetch(const WantedChunk& chunk);
    std::optional<std::vector<std::byte>> fromStore(const WantedChunk& chunk);
    std::optional<std::vector<std::byte>> fromFile(const WantedChunk& chunk);
    bool stopped() const;

    HttpClient& m_http;
    const DownloadItem& m_item;
    std::vector<WantedChunk> m_wanted;
    const TransferEvents& m_owner;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::size_t m_nextToFetch = 0;
    std::size_t m_nextToTake = 0;
    struct Arrived
    {
        bool good = false;
        std::vector<std::byte> bytes;
    };
    std::map<std::size_t, Arrived> m_arrived;
    std::int64_t m_networkBytes = 0;
    bool m_stop = false;
    std::vector<std::thread> m_threads;
};

} // namespace kelra::update
