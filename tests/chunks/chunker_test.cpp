// The chunker cuts where the content says, whatever came before: an insertion moves no cut
// after it, the sizes stay within the chunker's bounds, and the cuts do not depend on how the
// stream was read.
#include "kelra/core/chunks/Chunker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>

namespace {

using namespace kelra::chunks;

std::vector<std::byte> Noise(std::size_t size, std::uint64_t seed)
{
    std::vector<std::byte> out(size);
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (auto& b : out) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b = static_cast<std::byte>(x >> 32);
    }
    return out;
}

// The end offset of every chunk, the stream read `step` bytes at a time.
std::vector<std::size_t> Cuts(const std::vector<std::byte>& data, std::size_t step = 1 << 20)
{
    std::size_t at = 0;
    std::size_t end = 0;
    std::vector<std::size_t> cuts;
    ForEachChunk(
        [&](std::span<std::byte> buffer) {
            const std::size_t n = std::min({buffer.size(), step, data.size() - at});
            std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(at), n, buffer.begin());
            at += n;
            return n;
        },
        [&](std::span<const std::byte> chunk) {
            end += chunk.size();
            cuts.push_back(end);
        });
    return cuts;
}

TEST(Chunker, SizesStayWithinBoundsAndCoverTheStream)
{
    struct Case
    {
        const char* name;
        std::vector<std::byte> data;
    };
    const std::vector<Case> cases = {
        {"noise", Noise(6 << 20, 1)},
        {"zeros (no cut point: every chunk is the largest)", std::vector<std::byte>(3 << 20)},
        {"shorter than the least chunk", Noise(1000, 2)},
        {"empty", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto cuts = Cuts(c.data);
        ASSERT_EQ(cuts.empty(), c.data.empty());
        if (cuts.empty())
            continue;
        EXPECT_EQ(cuts.back(), c.data.size());
        std::size_t start = 0;
        for (std::size_t i = 0; i < cuts.size(); ++i) {
            const std::size_t size = cuts[i] - start;
            EXPECT_LE(size, kMaxChunk);
            if (i + 1 < cuts.size()) {
                EXPECT_GE(size, kMinChunk) << "chunk " << i;
            }
            start = cuts[i];
        }
    }
    // On noise the average lands near the aimed one (min + about the average).
    const auto noise = Cuts(cases[0].data);
    const double average = static_cast<double>(6 << 20) / static_cast<double>(noise.size());
    EXPECT_GT(average, kAverageChunk * 0.6);
    EXPECT_LT(average, kAverageChunk * 2.0);
    EXPECT_EQ(Cuts(cases[1].data).size(), (std::size_t{3} << 20) / kMaxChunk);
}

TEST(Chunker, CutsDoNotDependOnHowTheStreamIsRead)
{
    const auto data = Noise(3 << 20, 3);
    const auto whole = Cuts(data);
    for (std::size_t step : {std::size_t{1}, std::size_t{7919}, kMaxChunk + 1})
        EXPECT_EQ(Cuts(data, step), whole) << "read " << step << " bytes at a time";
}

TEST(Chunker, AnEditMovesOnlyTheCutsNearIt)
{
    const auto data = Noise(8 << 20, 4);
    const std::size_t at = 3 << 20;
    const auto before = Cuts(data);
    struct Case
    {
        const char* name;
        std::ptrdiff_t shift; // of the bytes after the edit
        std::vector<std::byte> edited;
    };
    std::vector<Case> cases;
    {
        auto inserted = data;
        const auto extra = Noise(100000, 5);
        inserted.insert(inserted.begin() + at, extra.begin(), extra.end());
        cases.push_back({"100000 bytes inserted", 100000, inserted});
        auto removed = data;
        removed.erase(removed.begin() + at, removed.begin() + at + 5000);
        cases.push_back({"5000 bytes removed", -5000, removed});
        auto changed = data;
        std::fill_n(changed.begin() + at, 4096, std::byte{0x5a});
        cases.push_back({"4096 bytes overwritten", 0, changed});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto after = Cuts(c.edited);
        const std::set<std::size_t> cutsAfter(after.begin(), after.end());
        std::size_t kept = 0;
        std::size_t moved = 0;
        for (std::size_t cut : before) {
            // Before the edit, as they were; a chunk or two past it, shifted with the bytes.
            if (cut + kMaxChunk < at) {
                EXPECT_TRUE(cutsAfter.count(cut)) << cut;
                ++kept;
            } else if (cut > at + 2 * kMaxChunk + 100000) {
                EXPECT_TRUE(cutsAfter.count(static_cast<std::size_t>(
                    static_cast<std::ptrdiff_t>(cut) + c.shift)))
                    << cut;
                ++moved;
            }
        }
        EXPECT_GT(kept, 10u);
        EXPECT_GT(moved, 30u);
    }
}

} // namespace
