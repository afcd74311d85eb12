#pragma once
// Building an item's new file from chunks: the old copy on the disk gives every chunk it holds,
// MissingChunks the others; the bytes go in file order through the item's checks into its
// staged file, so the CRC (and a signed release's size and SHA-256) cover the result exactly
// as for a whole download. ItemFetch.cpp decides when to try it and what follows a failure.

#include "kelra/core/update/DownloadChain.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kelra::update {

struct ChunkPlan
{
    chunks::ChunkIndex index;
    // Per chunk of the index: where the old copy holds its bytes, if it does.
    std::vector<std::optional<std::int64_t>> local;
    std::int64_t localBytes = 0;
};

// The validator a resume note records for bytes built from the chunks of this index.
std::string ChunkValidator(const ChunkSource& source);

// The item's index fetched and checked, and the old copy at `oldFile` cut into chunks and
// matched against it. Nothing when there is no usable index, no old copy, the index does not
// describe the catalogue's file, or the old copy holds too little of it to be worth it.
std::optional<ChunkPlan> PlanChunks(HttpClient& http, const DownloadItem& item,
                                    const std::filesystem::path& oldFile,
                                    const TransferEvents& owner);

enum class Assembly { Complete, ChunkMissing };

// Writes the file's bytes from `from` to its end into `head`, raising work() (and fromDisk())
// on `events` after each chunk. ChunkMissing when a chunk could be had neither from the store
// nor from the file's URL. Throws what a write or an event throws.
Assembly AssembleChunks(HttpClient& http, const DownloadItem& item, const ChunkPlan& plan,
                        const std::filesystem::path& oldFile, std::int64_t from, ByteSink& head,
                        FetchEvents& events);

} // namespace kelra::update
