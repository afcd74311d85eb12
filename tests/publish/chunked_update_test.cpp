// Patches by chunks, end to end: kelra2publish writes the chunk store, nginx serves it, and
// kelra2update builds the new pack from the old copy's chunks and the store's, byte for byte,
// moving only what changed; a damaged chunk, a kill mid-file and a page watching it all leave
// the same result as a whole download.
#include "ChunkedSite.h"
#include "kelra/common/Text.h"

#include <gtest/gtest.h>

#include <csignal>
#include <regex>

namespace {

using namespace kelra::test;
using namespace kelra::test::chunked;

constexpr std::size_t kPackSize = std::size_t{8} << 20;

std::int64_t Bytes(const std::vector<Logged>& requests, bool (*which)(const Logged&))
{
    std::int64_t total = 0;
    for (const auto& l : requests)
        if (which(l))
            total += l.bytes;
    return total;
}

std::string Edited(std::string pack, int edits)
{
    for (int i = 0; i < edits; ++i)
        pack.replace(pack.size() / static_cast<std::size_t>(edits + 1) *
                         static_cast<std::size_t>(i + 1),
                     4096, Noise(4096, 100 + static_cast<std::uint64_t>(i)));
    return pack;
}

// Release 1 installed (whole files: nothing to build from yet), then release 2 published.
struct Updated
{
    ChunkedSite site;
    std::filesystem::path player;
    std::set<std::string> firstObjects; // the chunk store of release 1

    explicit Updated(const std::string& second)
    {
        site.setPack(Noise(kPackSize, 1));
        site.publish();
        player = site.install("player");
        const auto first = site.update(player);
        EXPECT_EQ(first.exitCode, 0) << first.output;
        firstObjects = site.storeObjects();
        site.setPack(second);
        site.setReadme("release 2\n");
        site.publish();
    }
};

TEST(ChunkedUpdate, NewFileIsBuiltByteForByteFromTheOldCopyAndTheChangedChunks)
{
    const std::string original = Noise(kPackSize, 1);
    struct Case
    {
        const char* name;
        std::string second;
        bool chunked; // built from chunks (else fetched whole)
    };
    const std::vector<Case> cases = {
        {"three scattered 4 KiB edits", Edited(original, 3), true},
        {"100000 bytes inserted", original.substr(0, 2 << 20) + Noise(100000, 7) +
                                      original.substr(2 << 20), true},
        {"cut to 5 MiB and a bit", original.substr(0, (5 << 20) + 1234), true},
        {"a wholly new file", Noise(kPackSize, 9), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Updated u(c.second);
        const auto r = u.site.update(u.player);
        ASSERT_EQ(r.exitCode, 0) << r.output;
        EXPECT_TRUE(ReadFile(u.player / kPack) == c.second) << "the pack differs";
        EXPECT_EQ(ReadFile(u.player / "readme.txt"), "release 2\n");
        const auto requests = u.site.requests();
        const std::int64_t whole = Bytes(requests, IsPackFile);
        const std::int64_t chunks = Bytes(requests, IsChunk);
        if (c.chunked) {
            EXPECT_EQ(whole, 0);
            EXPECT_LT(chunks, static_cast<std::int64_t>(c.second.size() / 8)) << chunks;
        } else {
            EXPECT_EQ(whole, static_cast<std::int64_t>(c.second.size()));
            // Only the index: too little of the old copy is in the new file to be worth it.
            EXPECT_EQ(std::count_if(requests.begin(), requests.end(), IsChunk), 1);
        }
        EXPECT_FALSE(std::filesystem::exists(u.player / "data/pack.bin.kelrapart"));
        EXPECT_FALSE(std::filesystem::exists(u.player / "data/pack.bin.kelraresume"));
    }
}

// A chunk that the store holds damaged is refused when it arrives and fetched as its range of
// the file; the file still ends right and is not fetched whole.
TEST(ChunkedUpdate, DamagedChunkIsTakenFromTheFileInstead)
{
    ChunkedSite site;
    site.setPack(Noise(kPackSize, 1));
    site.publish();
    const auto player = site.install("player");
    ASSERT_EQ(site.update(player).exitCode, 0);
    const auto before = site.storeObjects();
    site.setPack(Edited(site.pack(), 2));
    site.publish();
    std::vector<std::string> fresh;
    for (const auto& o : site.storeObjects())
        if (!before.count(o) && o != site.indexObject())
            fresh.push_back(o);
    ASSERT_FALSE(fresh.empty());
    std::string stored = ReadFile(site.storeObject(fresh.front()));
    stored[stored.size() / 2] ^= 0x40;
    site.dir().write("www/update/chunks/" + fresh.front(), stored);

    const auto r = site.update(player);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(ReadFile(player / kPack) == site.pack());
    const auto requests = site.requests();
    int ranges = 0;
    for (const auto& l : requests) {
        if (!IsPackFile(l))
            continue;
        EXPECT_EQ(l.status, 206) << l.range;
        EXPECT_TRUE(l.range.starts_with("bytes=")) << l.range;
        ++ranges;
    }
    EXPECT_EQ(ranges, 1);
}

// What the page sees of a file built from chunks: the same calls as for the file fetched whole,
// the bar over the file's size, only the rate (and how often a moving bar is shown) differing.
std::vector<std::string> PageCalls(const std::string& output)
{
    static const std::regex rate(R"(<font color=red>[0-9.,]+ MB / ([0-9.,]+ MB) \([^)]*\))");
    static const std::regex fileBar(R"(^appSetProgressSize\(1, [0-9]+\);$)");
    std::vector<std::string> calls;
    for (const auto& raw : kelra::SplitLines(output)) {
        std::string line = std::regex_replace(raw, rate, "<font color=red># MB / $1 (#)");
        if (std::regex_match(line, fileBar))
            line = "appSetProgressSize(1, #);";
        calls.push_back(line);
        // A moving bar is shown at the page's pace: its repeats say nothing about the bytes.
        const auto n = calls.size();
        if (n >= 6 && std::equal(calls.end() - 3, calls.end(), calls.end() - 6))
            calls.resize(n - 3);
    }
    return calls;
}

TEST(ChunkedUpdate, PageSeesWhatAWholeDownloadShows)
{
    // One transfer at a time (the sequence's own thread) and transfers ahead (a worker's,
    // its events replayed).
    for (const std::string parallel : {"1", "4"}) {
        SCOPED_TRACE("ParallelDownloads = " + parallel);
        Updated chunked(Edited(Noise(kPackSize, 1), 3));
        auto& site = chunked.site;
        const std::string settings = "ParallelDownloads = " + parallel + "\n";
        site.install("player", settings);
        const auto whole = site.install("whole", settings);
        // The second player is at release 1 too: its pack the first release's.
        std::filesystem::create_directories(whole / "data");
        std::filesystem::copy_file(chunked.player / kPack, whole / kPack);
        std::filesystem::copy_file(chunked.player / "readme.txt", whole / "readme.txt");

        const auto byChunks = site.update(chunked.player);
        ASSERT_EQ(byChunks.exitCode, 0) << byChunks.output;
        ASSERT_EQ(Bytes(site.requests(), IsPackFile), 0);
        site.publish(0); // the same release without its chunks
        const auto byFile = site.update(whole);
        ASSERT_EQ(byFile.exitCode, 0) << byFile.output;
        ASSERT_EQ(Bytes(site.requests(), IsPackFile), static_cast<std::int64_t>(kPackSize));
        EXPECT_EQ(PageCalls(byChunks.output), PageCalls(byFile.output));
        EXPECT_TRUE(ReadFile(whole / kPack) == ReadFile(chunked.player / kPack));
    }
}

// A run killed while it builds the file leaves the part it verified; the next run continues it
// and fetches only the chunks after it.
TEST(ChunkedUpdate, KilledRunKeepsTheChunksItVerified)
{
    // Many small edits, fetched at a capped rate, so that the kill finds the file half built.
    const std::string second = Edited(Noise(kPackSize, 1), 40);
    Updated u(second);
    auto& site = u.site;
    // The chunks release 2 added: all but the index are wanted, none is in the old copy.
    const long wanted =
        static_cast<long>(site.storeObjects().size() - u.firstObjects.size()) - 1;
    site.install("player", "MaxDownloadKBps = 512\n");
    const auto part = u.player / "data/pack.bin.kelrapart";
    site.forgetRequests();
    {
        ChildProcess engine(site.argv(u.player), {"LC_ALL=C.UTF-8"});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        std::error_code ec;
        while (std::filesystem::file_size(part, ec) < kPackSize / 2 || ec) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the part never grew";
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        engine.kill(SIGKILL);
        EXPECT_EQ(engine.wait(std::chrono::seconds(10)).signal, SIGKILL);
    }
    ASSERT_FALSE(ReadFile(u.player / kPack) == second) << "the run ended before the kill";
    ASSERT_GE(std::filesystem::file_size(part), kPackSize / 2);
    const auto firstRun = site.requests();
    EXPECT_GT(std::count_if(firstRun.begin(), firstRun.end(), IsChunk), 2);

    site.install("player"); // the cap off
    const auto r = site.update(u.player);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(ReadFile(u.player / kPack) == second);
    const auto secondRun = site.requests();
    EXPECT_EQ(Bytes(secondRun, IsPackFile), 0);
    // The edits are spread evenly and the part holds half the file or more: the chunks after
    // it are about half of those wanted (and the index once more), never all of them.
    const long fetched = std::count_if(secondRun.begin(), secondRun.end(), IsChunk);
    EXPECT_GT(wanted, 30);
    EXPECT_LE(fetched, wanted * 2 / 3 + 2) << "of " << wanted;
}

} // namespace
