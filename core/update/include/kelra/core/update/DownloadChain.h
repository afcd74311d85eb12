#pragma once
// One queued download on its way from the server into the installation: the item as the queue
// holds it, the staged file its bytes go to, and the transfer that streams the response through
// the sink chain into that file. Nothing here touches the engine's run state or the page: a
// transfer reports only through the TransferEvents it is handed, and owns its chain and staged
// file, so transfers of several items can run side by side while the engine settles (commits,
// unpacks, reports) them one at a time in queue order.
//
// Where more goes: another check on the bytes (a digest, a size limit) is one more stage that
// FetchItem adds to the chain, its result a field of FetchResult and its verdict a line of
// MatchesCatalogue; a check that must refuse bytes before they are written is added last, so it
// sees them first.
//
// Continuing a download an earlier run left (ItemFetch.cpp): the staged file keeps its bytes
// when a resume note beside it names the item's URL and a validator, the bytes go through a
// fresh chain once more (so every stage's result covers the whole file), and the request asks
// for the rest only if the server's file still has that validator. Anything else starts the
// file over within the same fetch.

#include "kelra/core/HttpClient.h"
#include "kelra/core/chunks/ChunkCodec.h"
#include "kelra/core/release/Manifest.h"
#include "kelra/core/update/FileSinks.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kelra::update {

inline constexpr std::string_view kArchiveSuffix = ".zul";
inline constexpr std::string_view kArchiveFileSuffix = ".zuldata";
// Beside a download's target while its bytes arrive; renamed over the target when complete.
inline constexpr std::string_view kPartialSuffix = ".kelrapart";
// Beside a download's target while its staged file may be continued by a later run: the URL
// and the validator (the server's strong ETag, else its Last-Modified) the bytes came under.
inline constexpr std::string_view kResumeSuffix = ".kelraresume";
// A smaller file is fetched whole again rather than noted: a note costs two file operations
// per item, and continuing saves less than that on a short transfer.
inline constexpr std::int64_t kResumeFromBytes = std::int64_t{1} << 20;

// Where the chunk index of an item's file and the chunks it names are (docs/engine-chunks.md):
// the store's URL (ending in "/"), the index's name and size, and the key of the store.
struct ChunkSource
{
    std::string storeUrl;
    chunks::ChunkId indexName{};
    std::uint32_t indexSize = 0;
    std::optional<chunks::ChunkKey> key;
};

// One entry of the download queue: where its bytes come from, where they go, and what they
// must be. What else a release may promise about the bytes (their size, a digest) belongs
// here beside the CRC, and its check beside the CRC's in MatchesCatalogue.
struct DownloadItem
{
    std::string url;      // FileToDown
    std::string saveName; // FileToSave: relative to the installation folder
    std::string crc;      // the catalogue's CRC text; "" for the new launcher
    // A signed release's entry for the URL: the bytes must have exactly its size and SHA-256.
    // Empty without a release key.
    std::optional<release::ManifestEntry> manifestEntry = {};
    // Set when the release has a chunk index for the file and the player has an old copy of it
    // worth building from; the file is then fetched whole only if that fails.
    std::optional<ChunkSource> chunks = {};

    // A URL ending in ".zul" names an archive, unpacked once it has arrived.
    bool isArchive() const;
};

// True when text is a CRC text as the catalogue writes it: an unsigned 32-bit decimal
// number without leading zeros.
bool IsCrcText(std::string_view text);

// The staged file of an item below the installation folder: an archive's under its own name
// (it is unpacked from there), a plain file's beside its target. It keeps what an earlier run
// left when the resume note beside the target is for the item's URL. Throws when the save name
// leaves the folder, when a folder stands where the bytes or a plain file's target go, or when
// the file cannot be created; nothing is fetched for such an item.
std::unique_ptr<StagedFile> StageDownload(const DownloadItem& item,
                                          const std::filesystem::path& installFolder);

// What a transfer left in its staged file.
struct FetchResult
{
    bool complete = false; // the whole body arrived and is on the disk, the file closed
    std::uint32_t crc = 0; // CRC-32 of the bytes that went into the file
    // With a manifest entry: how many bytes went into the file, their SHA-256, and whether
    // the body went on past the entry's size (the transfer was then cut off there).
    std::int64_t received = 0;
    release::Sha256Digest sha256{};
    bool tooLong = false;
    // The body went on until the disk would have kept less than its reserve free (the transfer
    // was then cut off there): such bytes are never kept for a later run.
    bool diskReserveReached = false;
};

// A fetch's transfer events. Its work() counts and workBegin's size are of the whole file, the
// bytes an earlier run left included.
class FetchEvents : public TransferEvents
{
public:
    // Before workBegin: how many of the file's bytes were there before this transfer began
    // (0 unless it continues them).
    virtual void continuedFrom(std::int64_t /*present*/) {}
    // Before a work(): how many of this transfer's bytes so far were taken from the disk (an
    // old copy's chunks) rather than the network; the rate counts only the others.
    virtual void fromDisk(std::int64_t /*bytes*/) {}
};

// Streams the item's body from the server through the sink chain into `file` and closes the
// file. A failed request, a refused byte or a failed write makes the result incomplete; the
// file is then left for its owner to roll back (or keep for the next run). Events go to
// `events` only.
FetchResult FetchItem(HttpClient& http, const DownloadItem& item, StagedFile& file,
                      FetchEvents& events);

// True when complete bytes are what the catalogue names. An archive is checked by its unpack,
// and an item whose CRC field is no CRC text (the new launcher has none) by nothing. An item of
// a signed release must in addition match its manifest entry (CheckAgainstRelease).
bool MatchesCatalogue(const DownloadItem& item, const FetchResult& fetched);

// What a signed release's entry says of the bytes a transfer left.
enum class ReleaseVerdict {
    Unsigned,    // the item has no manifest entry
    Matches,     // complete, with the entry's size and SHA-256
    Incomplete,  // the transfer failed for another reason (the connection, the disk)
    TooLong,     // the body went on past the entry's size
    TooShort,    // complete, but shorter than the entry's size
    WrongDigest, // complete, of the entry's size, with another SHA-256
};
ReleaseVerdict CheckAgainstRelease(const DownloadItem& item, const FetchResult& fetched);

} // namespace kelra::update
