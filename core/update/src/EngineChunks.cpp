#include "kelra/common/Text.h"
#include "kelra/core/update/InstallPaths.h"
#include "kelra/core/update/UpdateEngine.h"

#include <charconv>
#include <map>

// Which queued files the release also serves as chunks (docs/engine-chunks.md). chunks.ini sits
// beside the other lists, one line per chunked file:
//   <download URL>|<chunk store URL, ending in "/">|<index size>|<index name, 64 hex digits>
// A launcher that does not know it never asks for it; this one asks only when a queued file
// has an old copy big enough to build from, and takes a missing or unreadable list (or line)
// as no chunks: the file is then fetched whole, as always.

namespace kelra::update {

namespace fs = std::filesystem;

namespace {

// Below this an old copy is not worth reading: the whole file is a request or two.
constexpr std::uintmax_t kChunkedFromBytes = std::uintmax_t{1} << 20;

std::optional<ChunkSource> ParseSource(std::string_view line, std::string& url)
{
    std::vector<std::string_view> fields;
    for (std::size_t start = 0;;) {
        const auto bar = line.find('|', start);
        fields.push_back(line.substr(start, bar - start));
        if (bar == std::string_view::npos)
            break;
        start = bar + 1;
    }
    if (fields.size() != 4)
        return std::nullopt;
    ChunkSource source;
    const std::string_view store = fields[1];
    if (!(store.starts_with("http://") || store.starts_with("https://")) || !store.ends_with('/'))
        return std::nullopt;
    const auto [end, ec] = std::from_chars(fields[2].data(), fields[2].data() + fields[2].size(),
                                           source.indexSize);
    if (ec != std::errc() || end != fields[2].data() + fields[2].size() ||
        fields[3].size() != 64 || !release::FromHex(fields[3], source.indexName))
        return std::nullopt;
    url = std::string(fields[0]);
    source.storeUrl = std::string(store);
    return source;
}

} // namespace

void UpdateEngine::bindQueueToChunks()
{
    bool worthAsking = false;
    for (const auto& item : m_lists.Queue) {
        if (item.isArchive())
            continue;
        const auto target = ResolveFileInside(m_settings.installFolder, item.saveName);
        std::error_code ec;
        if (target && fs::is_regular_file(*target, ec) &&
            fs::file_size(*target, ec) >= kChunkedFromBytes && !ec)
            worthAsking = true;
    }
    if (!worthAsking)
        return;
    std::map<std::string, ChunkSource> sources;
    try {
        for (const auto& line : SplitLines(m_server.FetchList("chunks.ini"))) {
            std::string url;
            if (auto source = ParseSource(Trim(line), url))
                sources.emplace(std::move(url), std::move(*source));
        }
    } catch (const std::exception&) {
        return;
    }
    if (sources.empty())
        return;
    const auto key = chunks::DeriveChunkKey(Utf8ToCp1252(m_settings.archivePassword));
    for (auto& item : m_lists.Queue) {
        if (const auto it = sources.find(item.url); it != sources.end() && !item.isArchive()) {
            item.chunks = it->second;
            item.chunks->key = key;
        }
    }
}

} // namespace kelra::update
