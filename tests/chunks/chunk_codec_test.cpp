// The chunk index and a chunk's stored form: what the publisher writes the engine reads back,
// and anything damaged, swapped or under another key is refused rather than used.
#include "kelra/core/chunks/ChunkCodec.h"
#include "kelra/core/chunks/Chunker.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace kelra::chunks;

// Takes chunks and their index through a full round trip, then spoils one thing at a time and
// expects a refusal. A chunk is named by NameOf, stored by EncodeChunk and read by DecodeChunk,
// which needs the same key, name and size again. An index goes through SerializeIndex and
// ParseIndex, and the parser has to reject contents that are well formed but contradict each
// other. Refusals show as empty results, not exceptions.
std::vector<std::byte> Bytes(const std::string& text)
{
    const auto b = std::as_bytes(std::span(text));
    return {b.begin(), b.end()};
}

// Repeatable bytes without an obvious pattern: x starts at a fixed value and wraps at 32 bits. The
// top byte is taken because the low bits of such a generator repeat quickly; the lowest one merely
// alternates.
std::vector<std::byte> Noise(std::size_t size)
{
    std::vector<std::byte> out(size);
    std::uint32_t x = 12345;
    for (auto& b : out) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<std::byte>(x >> 24);
    }
    return out;
}

TEST(ChunkCodec, StoredChunksComeBackOnlyWhenWhole)
{
    const auto key = DeriveChunkKey("Senha-de-demo-17b");
    ASSERT_TRUE(key);
    EXPECT_FALSE(DeriveChunkKey(""));
    const auto other = DeriveChunkKey("Senha-de-demo-17c");
    // The empty optional stands for storage without a key, which has to pass the same checks.
    for (const auto& k : {std::optional<ChunkKey>{}, key}) {
        SCOPED_TRACE(k ? "with a key" : "without a key");
        for (const auto& bytes : {Bytes(std::string(100000, 'z')), Noise(70000)}) {
            const ChunkId name = NameOf(k, bytes);
            const std::string stored = EncodeChunk(k, name, bytes);
            // Only a view into stored, which must stay unchanged while the checks below use it;
            // the damage is done to a copy.
            const auto storedBytes = std::as_bytes(std::span(stored));
            const auto size = static_cast<std::uint32_t>(bytes.size());
            const auto back = DecodeChunk(k, name, size, storedBytes);
            ASSERT_TRUE(back);
            EXPECT_EQ(*back, bytes);
            // Damaged, of another size, under another name or key: refused.
            std::string damaged = stored;
            // Flips a single bit in the middle, the smallest damage possible.
            damaged[damaged.size() / 2] ^= 1;
            EXPECT_FALSE(DecodeChunk(k, name, size, std::as_bytes(std::span(damaged))));
            EXPECT_FALSE(DecodeChunk(k, name, size + 1, storedBytes));
            EXPECT_FALSE(DecodeChunk(k, NameOf(k, Bytes("other")), size, storedBytes));
            if (k) {
                EXPECT_FALSE(DecodeChunk(other, name, size, storedBytes));
            }
        }
    }
    // A key hides the bytes: neither the name nor the stored form shows them.
    const auto text = Bytes(std::string(5000, 'q'));
    EXPECT_NE(NameOf(key, text), NameOf(std::nullopt, text));
    EXPECT_EQ(EncodeChunk(key, NameOf(key, text), text).find("qqqq"), std::string::npos);
    // Without a key the name is the plain SHA-256 of the bytes, here the well-known digest of
    // "abc". Its first two hex digits also name the folder.
    EXPECT_EQ(ChunkStorePath(NameOf(std::nullopt, Bytes("abc"))),
              "ba/ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(ChunkIndex, RoundTripsAndRefusesWhatDoesNotAddUp)
{
    ChunkIndex index;
    index.fileSize = kMaxChunk + kMinChunk + 5;
    index.crc = 0xdeadbeef;
    index.sha256.fill(7);
    // The sizes must add up to fileSize: kMaxChunk plus kMinChunk + 5.
    index.chunks = {{static_cast<std::uint32_t>(kMaxChunk), {}},
                    {static_cast<std::uint32_t>(kMinChunk + 5), {}}};
    index.chunks[1].id.fill(9);
    const std::string bytes = SerializeIndex(index);
    const auto back = ParseIndex(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->fileSize, index.fileSize);
    EXPECT_EQ(back->crc, index.crc);
    EXPECT_EQ(back->sha256, index.sha256);
    ASSERT_EQ(back->chunks.size(), 2u);
    EXPECT_EQ(back->chunks[1].id, index.chunks[1].id);

    // Changes a copy and serialises it, so each case differs from the valid index only in what its
    // change touches.
    const auto with = [&](auto change) {
        ChunkIndex changed = index;
        change(changed);
        return SerializeIndex(changed);
    };
    struct Case
    {
        const char* name;
        std::string bytes;
    };
    const std::vector<Case> refused = {
        {"cut short", bytes.substr(0, bytes.size() - 1)},
        {"a byte more", bytes + "x"},
        {"another magic", "X" + bytes.substr(1)},
        {"chunks longer than the file", with([](ChunkIndex& i) { i.fileSize -= 1; })},
        {"an empty chunk", with([](ChunkIndex& i) { i.chunks.push_back({0, {}}); })},
        {"a chunk past the largest",
         with([](ChunkIndex& i) {
             // The file size is raised along with the chunk, so the sum is right and only the size
             // limit can refuse it.
             i.chunks = {{static_cast<std::uint32_t>(kMaxChunk + 1), {}}};
             i.fileSize = kMaxChunk + 1;
         })},
        {"more chunks than the size allows",
         with([](ChunkIndex& i) {
             // The sum fits, 1 + 1 + 1 = 3, so the refusal has to come from the number of chunks.
             i.fileSize = 3;
             i.chunks = {{1, {}}, {1, {}}, {1, {}}};
         })},
        {"nothing", ""},
    };
    for (const auto& c : refused)
        EXPECT_FALSE(ParseIndex(c.bytes)) << c.name;
}

} // namespace
