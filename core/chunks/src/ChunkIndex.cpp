/*
 * Writes and reads the binary form of a chunk index: a fixed header followed by one fixed-size
 * entry per chunk. Writer and reader go through the fields in the same order, so a change to one
 * needs the same change in the other. The reader consumes its view from the front and checks
 * lengths before it takes fields, because the helpers check nothing themselves.
 */
#include "kelra/core/chunks/ChunkIndex.h"

#include "kelra/core/chunks/Chunker.h"

#include <cstring>

namespace kelra::chunks {

namespace {

constexpr std::string_view kMagic = "KCI1";
// Magic, file size, CRC, SHA-256 and chunk count: 52 bytes. Each entry adds 36.
constexpr std::size_t kHeaderSize = 4 + 8 + 4 + 32 + 4;
constexpr std::size_t kEntrySize = 4 + 32;

void putInt(std::string& out, std::uint64_t value, int bytes)
{
    // Lowest byte first, whatever the machine's own order: 0x1234 in four bytes becomes 34 12 00
    // 00.
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// Takes the bytes off the front of the view; the caller must have made sure that they are there.
std::uint64_t getInt(std::string_view& in, int bytes)
{
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value |= std::uint64_t{static_cast<unsigned char>(in[static_cast<std::size_t>(i)])}
                 << (8 * i);
    in.remove_prefix(static_cast<std::size_t>(bytes));
    return value;
}

template <class Digest> void getDigest(std::string_view& in, Digest& digest)
{
    std::memcpy(digest.data(), in.data(), digest.size());
    in.remove_prefix(digest.size());
}

} // namespace

std::string SerializeIndex(const ChunkIndex& index)
{
    std::string out(kMagic);
    putInt(out, static_cast<std::uint64_t>(index.fileSize), 8);
    putInt(out, index.crc, 4);
    out.append(reinterpret_cast<const char*>(index.sha256.data()), index.sha256.size());
    putInt(out, index.chunks.size(), 4);
    for (const auto& c : index.chunks) {
        putInt(out, c.size, 4);
        out.append(reinterpret_cast<const char*>(c.id.data()), c.id.size());
    }
    return out;
}

std::optional<ChunkIndex> ParseIndex(std::string_view in)
{
    if (in.size() < kHeaderSize || !in.starts_with(kMagic))
        return std::nullopt;
    in.remove_prefix(kMagic.size());
    ChunkIndex index;
    const std::uint64_t size = getInt(in, 8);
    // A larger value would turn negative in the signed fileSize.
    if (size > static_cast<std::uint64_t>(INT64_MAX))
        return std::nullopt;
    index.fileSize = static_cast<std::int64_t>(size);
    index.crc = static_cast<std::uint32_t>(getInt(in, 4));
    getDigest(in, index.sha256);
    // For a file of 100000 bytes, 100000 / 16384 is 6, so at most 7 chunks are accepted.
    const std::uint64_t count = getInt(in, 4);
    // Every chunk but the last has at least the chunker's least size.
    if (count > size / kMinChunk + 1 || in.size() != count * kEntrySize)
        return std::nullopt;
    // The count has been matched against the bytes really present, so a made-up count cannot cause
    // a huge allocation.
    index.chunks.resize(static_cast<std::size_t>(count));
    std::uint64_t total = 0;
    for (auto& c : index.chunks) {
        c.size = static_cast<std::uint32_t>(getInt(in, 4));
        getDigest(in, c.id);
        if (c.size == 0 || c.size > kMaxChunk)
            return std::nullopt;
        total += c.size;
    }
    // An empty file passes only with no chunks, since an entry of size 0 is refused above and any
    // other makes the total exceed 0.
    if (total != size)
        return std::nullopt;
    return index;
}

} // namespace kelra::chunks
