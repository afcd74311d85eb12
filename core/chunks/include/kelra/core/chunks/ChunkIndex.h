#pragma once
// A file's chunk index: its size, CRC-32 and SHA-256, and its chunks in order, each by its size
// and its name (ChunkCodec.h). Written by the publisher beside the chunk store, read by the
// engine, which takes it as hostile until every number in it adds up.

#include "kelra/core/release/Sha256.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelra::chunks {

using ChunkId = release::Sha256Digest;

struct ChunkEntry
{
    std::uint32_t size = 0;
    ChunkId id{};
};

struct ChunkIndex
{
    std::int64_t fileSize = 0;
    std::uint32_t crc = 0;
    release::Sha256Digest sha256{};
    std::vector<ChunkEntry> chunks;
};

std::string SerializeIndex(const ChunkIndex& index);
// The index the bytes hold; nothing when they are not one whose chunks fit the chunker's sizes
// and add up to the file's size.
std::optional<ChunkIndex> ParseIndex(std::string_view bytes);

} // namespace kelra::chunks
