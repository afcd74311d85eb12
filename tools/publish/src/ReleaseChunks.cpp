#include "PublishSteps.h"
#include "kelra/common/Text.h"
#include "kelra/core/chunks/ChunkCodec.h"
#include "kelra/core/chunks/Chunker.h"

#include <fstream>
#include <map>

// The chunk store: each chunk and each chunk index of the release's large files, stored once
// under its name in "update/chunks" beside the releases. Objects there are never rewritten (a
// name says what the bytes are), so a release swap does not touch them and a launcher of an
// older release still finds every object its chunks.ini names. inc/chunks.ini lists, per file,
// its download URL, the store's URL, its index's size and name.

namespace kelra::publish::detail {

namespace fs = std::filesystem;

namespace {

struct Store
{
    fs::path folder;
    std::string url;
    std::optional<chunks::ChunkKey> key;
};

// Writes the object unless the store has it; written beside it first, so a reader never sees
// part of one.
void putObject(const Store& store, const chunks::ChunkId& name, std::span<const std::byte> bytes)
{
    const fs::path target = store.folder / chunks::ChunkStorePath(name);
    std::error_code ec;
    if (fs::is_regular_file(target, ec))
        return;
    fs::create_directories(target.parent_path());
    const std::string stored = chunks::EncodeChunk(store.key, name, bytes);
    const fs::path part = target.string() + ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out.write(stored.data(), static_cast<std::streamsize>(stored.size()));
        out.close();
        if (!out)
            throw PublishError(part.string() + ": cannot be written");
    }
    fs::rename(part, target);
}

std::string chunksLine(const std::string& url, const Store& store, const std::string& index)
{
    const auto bytes = std::as_bytes(std::span(index));
    const chunks::ChunkId name = chunks::NameOf(store.key, bytes);
    putObject(store, name, bytes);
    return url + "|" + store.url + "|" + std::to_string(index.size()) + "|" +
           release::ToHex(name);
}

// The line for a file the store describes already: the published release's, when its index is
// in the store and has the file's size and CRC.
std::optional<std::string> previousLine(const Store& store, const std::string& line,
                                        const GameFile& f)
try {
    const auto size = line.find('|', line.find('|', line.find('|') + 1) + 1);
    chunks::ChunkId name{};
    if (size == std::string::npos || !release::FromHex(line.substr(size + 1), name))
        return std::nullopt;
    std::ifstream in(store.folder / chunks::ChunkStorePath(name), std::ios::binary);
    const std::string stored((std::istreambuf_iterator<char>(in)), {});
    const auto sizeStart = line.find('|', line.find('|') + 1) + 1;
    const auto indexSize = std::stoul(line.substr(sizeStart, size - sizeStart));
    const auto bytes = chunks::DecodeChunk(store.key, name, static_cast<std::uint32_t>(indexSize),
                                           std::as_bytes(std::span(stored)));
    if (!bytes)
        return std::nullopt;
    const auto index = chunks::ParseIndex(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (!index || static_cast<std::uint64_t>(index->fileSize) != f.size || index->crc != f.crc)
        return std::nullopt;
    return line;
} catch (const std::exception&) {
    return std::nullopt;
}

std::string indexFile(const Store& store, const fs::path& file, const GameFile& f)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw PublishError(file.string() + ": cannot be read");
    chunks::ChunkIndex index;
    release::Sha256Accumulator sha;
    chunks::ForEachChunk(
        [&](std::span<std::byte> buffer) -> std::size_t {
            in.read(reinterpret_cast<char*>(buffer.data()),
                    static_cast<std::streamsize>(buffer.size()));
            if (in.bad())
                throw PublishError(file.string() + ": cannot be read");
            return static_cast<std::size_t>(in.gcount());
        },
        [&](std::span<const std::byte> chunk) {
            const chunks::ChunkId name = chunks::NameOf(store.key, chunk);
            putObject(store, name, chunk);
            sha.update(chunk);
            index.chunks.push_back({static_cast<std::uint32_t>(chunk.size()), name});
            index.fileSize += static_cast<std::int64_t>(chunk.size());
        });
    if (static_cast<std::uint64_t>(index.fileSize) != f.size)
        throw PublishError(file.string() + ": changed while it was published");
    index.crc = f.crc;
    index.sha256 = sha.value();
    return chunks::SerializeIndex(index);
}

std::map<std::string, std::string> publishedLines(const ReleaseOutput& output)
{
    std::map<std::string, std::string> lines;
    std::ifstream in(output.release() / "inc" / "chunks.ini", std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        line = Trim(line);
        if (const auto bar = line.find('|'); bar != std::string::npos)
            lines.emplace(line.substr(0, bar), line);
    }
    return lines;
}

} // namespace

void writeChunks(const PublishConfig& c, const ReleasePlan& plan, const ReleaseOutput& output)
{
    if (c.chunkFromBytes == 0)
        return;
    const Store store{c.outputFolder / "update" / "chunks", c.filesBaseUrl + "/update/chunks/",
                      chunks::DeriveChunkKey(plan.passwordBytes)};
    const auto published = publishedLines(output);
    std::string list;
    for (const auto& f : plan.files) {
        if (f.archive || f.size < c.chunkFromBytes)
            continue;
        const std::string url = downloadUrl(plan, f);
        std::optional<std::string> line;
        if (const auto it = published.find(url); it != published.end() && !c.full)
            line = previousLine(store, it->second, f);
        if (!line)
            line = chunksLine(
                url, store,
                indexFile(store, servedFile(output, f), f));
        list += *line + "\r\n";
    }
    std::ofstream out(output.staging() / "inc" / "chunks.ini", std::ios::binary | std::ios::trunc);
    out.write(list.data(), static_cast<std::streamsize>(list.size()));
    out.close();
    if (!out)
        throw PublishError((output.staging() / "inc" / "chunks.ini").string() +
                           ": cannot be written");
}

} // namespace kelra::publish::detail
