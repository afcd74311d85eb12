/*
 * Builds the new version of an item's file from the old copy plus fetched chunks. PlanChunks
 * fetches the item's index, holds it against the item, cuts the old copy into named chunks and
 * records for each index entry where the old copy has it. AssembleChunks then walks that plan in
 * file order, reading planned places from the old copy and taking the others from MissingChunks.
 * While planning, a failed fetch or read ends in an empty result rather than an exception.
 */
#include "ChunkedFetch.h"

#include "MissingChunks.h"
#include "kelra/core/chunks/Chunker.h"

#include <fstream>
#include <unordered_map>

namespace kelra::update {

namespace fs = std::filesystem;

namespace {

// An index past this describes a file of some hundred GiB: nothing a catalogue serves.
constexpr std::uint32_t kMaxIndexSize = std::uint32_t{64} << 20;

struct IdHash
{
    std::size_t operator()(const chunks::ChunkId& id) const
    {
        // Takes the leading bytes of the name, eight where size_t has 64 bits. Names that share
        // them only land in one bucket; the map still compares whole names.
        std::size_t h = 0;
        for (std::size_t i = 0; i < sizeof h; ++i)
            h = (h << 8) | id[i];
        return h;
    }
};

struct Located
{
    std::int64_t offset = 0;
    std::uint32_t size = 0;
};

std::optional<chunks::ChunkIndex> FetchIndex(HttpClient& http, const ChunkSource& source,
                                             const TransferEvents& owner)
{
    if (source.indexSize == 0 || source.indexSize > kMaxIndexSize)
        return std::nullopt;
    // Leaves room for a stored form a little larger than the index itself: for an indexSize of
    // 1048576 the limit is 1048576 + 2048 + 64 = 1050688 bytes. The size cap above keeps this sum
    // within 32 bits.
    BoundedBody body(source.indexSize + source.indexSize / 512 + 64);
    ChunkRequest request([&owner] { return owner.abandoned(); }, 200);
    try {
        http.download(source.storeUrl + chunks::ChunkStorePath(source.indexName), ChunkHeaders(),
                      body, request);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const auto bytes =
        chunks::DecodeChunk(source.key, source.indexName, source.indexSize, body.bytes());
    if (!bytes)
        return std::nullopt;
    return chunks::ParseIndex(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

bool DescribesItem(const chunks::ChunkIndex& index, const DownloadItem& item)
{
    // Comparing as text works because IsCrcText refuses leading zeros, so each value has one
    // spelling. A catalogue text that is no CRC skips this check.
    if (IsCrcText(item.crc) && std::to_string(index.crc) != item.crc)
        return false;
    if (item.manifestEntry && (index.fileSize != item.manifestEntry->size ||
                               index.sha256 != item.manifestEntry->sha256))
        return false;
    return true;
}

// Every chunk of the old copy by its name, read in one pass (the first place of a name wins).
std::optional<std::unordered_map<chunks::ChunkId, Located, IdHash>>
LocateOld(const fs::path& oldFile, const std::optional<chunks::ChunkKey>& key,
          const TransferEvents& owner)
{
    std::ifstream in(oldFile, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::unordered_map<chunks::ChunkId, Located, IdHash> found;
    std::int64_t offset = 0;
    chunks::ForEachChunk(
        [&](std::span<std::byte> buffer) -> std::size_t {
            if (owner.abandoned())
                throw std::runtime_error("given up");
            in.read(reinterpret_cast<char*>(buffer.data()),
                    static_cast<std::streamsize>(buffer.size()));
            // Reaching the end sets eof and fail but not bad, so the last, shorter read passes
            // here and gcount() gives its length, then 0.
            if (in.bad())
                throw std::runtime_error("the old copy cannot be read");
            return static_cast<std::size_t>(in.gcount());
        },
        [&](std::span<const std::byte> chunk) {
            found.try_emplace(chunks::NameOf(key, chunk),
                              Located{offset, static_cast<std::uint32_t>(chunk.size())});
            // Moves on for a repeated name too, since later places depend on it: after chunks of
            // 3000 and 5000 bytes the next is at 8000.
            offset += static_cast<std::int64_t>(chunk.size());
        });
    return found;
}

} // namespace

std::string ChunkValidator(const ChunkSource& source)
{
    return "chunks:" + release::ToHex(source.indexName);
}

std::optional<ChunkPlan> PlanChunks(HttpClient& http, const DownloadItem& item,
                                    const fs::path& oldFile, const TransferEvents& owner)
{
    if (!item.chunks)
        return std::nullopt;
    std::error_code ec;
    if (!fs::is_regular_file(oldFile, ec))
        return std::nullopt;
    // Fetched before the old copy is read, so a missing or unfitting index saves reading the whole
    // file.
    auto index = FetchIndex(http, *item.chunks, owner);
    if (!index || !DescribesItem(*index, item))
        return std::nullopt;
    std::optional<std::unordered_map<chunks::ChunkId, Located, IdHash>> old;
    try {
        old = LocateOld(oldFile, item.chunks->key, owner);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!old)
        return std::nullopt;
    ChunkPlan plan;
    plan.local.reserve(index->chunks.size());
    for (const auto& entry : index->chunks) {
        const auto it = old->find(entry.id);
        if (it != old->end() && it->second.size == entry.size) {
            plan.local.emplace_back(it->second.offset);
            plan.localBytes += entry.size;
        } else {
            // Keeps local in step with index.chunks: AssembleChunks uses the same subscript for
            // both.
            plan.local.emplace_back(std::nullopt);
        }
    }
    // With little of the file on the disk, one request for the whole of it moves fewer bytes
    // than many for its chunks.
    if (plan.localBytes < index->fileSize / 8)
        return std::nullopt;
    plan.index = std::move(*index);
    return plan;
}

Assembly AssembleChunks(HttpClient& http, const DownloadItem& item, const ChunkPlan& plan,
                        const fs::path& oldFile, std::int64_t from, ByteSink& head,
                        FetchEvents& events)
{
    // The chunk that holds `from`, and the wanted chunks from there on.
    std::size_t first = 0;
    std::int64_t offset = 0;
    // With chunks of 4000, 6000 and 5000 bytes, a `from` of 7000 stops at the second chunk with
    // offset 4000; 10000, exactly a boundary, goes on to the third.
    while (first < plan.index.chunks.size() &&
           offset + plan.index.chunks[first].size <= from)
        offset += plan.index.chunks[first++].size;
    std::vector<WantedChunk> wanted;
    std::int64_t at = offset;
    for (std::size_t i = first; i < plan.index.chunks.size(); ++i) {
        // Must pick the same chunks in the same order as the loop below, which calls
        // missing.next() once for each entry without a local place.
        if (!plan.local[i])
            wanted.push_back(WantedChunk{at, plan.index.chunks[i]});
        at += plan.index.chunks[i].size;
    }
    std::ifstream old(oldFile, std::ios::binary);
    if (!old)
        return Assembly::ChunkMissing;
    MissingChunks missing(http, item, std::move(wanted), events);
    std::vector<std::byte> buffer;
    std::int64_t position = from;
    std::int64_t fromDisk = 0;
    for (std::size_t i = first; i < plan.index.chunks.size(); ++i) {
        const auto& entry = plan.index.chunks[i];
        std::vector<std::byte> fetched;
        const std::vector<std::byte>* bytes = &buffer;
        if (plan.local[i]) {
            buffer.resize(entry.size);
            old.seekg(*plan.local[i]);
            old.read(reinterpret_cast<char*>(buffer.data()), entry.size);
            // The old copy no longer holds the planned range. Chunks written before this stay in
            // `head`.
            if (old.gcount() != static_cast<std::streamsize>(entry.size))
                return Assembly::ChunkMissing;
        } else {
            auto got = missing.next();
            if (!got)
                return Assembly::ChunkMissing;
            fetched = std::move(*got);
            bytes = &fetched;
        }
        // Bytes of the chunk before `from` are on the disk already.
        const auto skip = static_cast<std::size_t>(std::max<std::int64_t>(0, from - offset));
        // For `from` 7000 in a chunk starting at 4000, skip is 3000; in later chunks it is 0.
        const auto part = std::span<const std::byte>(*bytes).subspan(skip);
        head.write(part);
        position += static_cast<std::int64_t>(part.size());
        offset += entry.size;
        if (plan.local[i])
            fromDisk += static_cast<std::int64_t>(part.size());
        // Raised before work(), because the engine's Transfer stores this count and hands it on
        // with the next work().
        events.fromDisk(fromDisk);
        events.work(position);
    }
    return Assembly::Complete;
}

} // namespace kelra::update
