#include "kelra/core/chunks/Chunker.h"

#include <array>
#include <cstring>
#include <vector>

namespace kelra::chunks {

namespace {

// One 64-bit value per byte value, fixed for all time: the publisher and every launcher must
// cut the same bytes in the same places.
constexpr std::array<std::uint64_t, 256> MakeGear()
{
    std::array<std::uint64_t, 256> gear{};
    std::uint64_t state = 0x6b656c7261636875ULL;
    for (auto& g : gear) {
        state += 0x9e3779b97f4a7c15ULL;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        g = z ^ (z >> 31);
    }
    return gear;
}
constexpr auto kGear = MakeGear();

// The hash shifts left, so its top bits depend on the last 64 bytes; 16 of them zero at once
// happens once in 64 KiB on average.
constexpr std::uint64_t kCutMask = 0xffffULL << 48;
static_assert(kAverageChunk == std::size_t{1} << 16);

} // namespace

std::size_t FindCut(std::span<const std::byte> bytes, bool last)
{
    const std::size_t limit = std::min(bytes.size(), kMaxChunk);
    if (limit <= kMinChunk)
        return bytes.size() >= kMaxChunk || last ? limit : 0;
    std::uint64_t hash = 0;
    // The hash at kMinChunk covers the 64 bytes before it, as everywhere else.
    for (std::size_t i = kMinChunk - 64; i < limit; ++i) {
        hash = (hash << 1) + kGear[static_cast<unsigned char>(bytes[i])];
        if (i >= kMinChunk && (hash & kCutMask) == 0)
            return i + 1;
    }
    if (limit == kMaxChunk || last)
        return limit;
    return 0;
}

void ForEachChunk(const ReadFn& read, const ChunkFn& chunk)
{
    std::vector<std::byte> buffer(4 * kMaxChunk);
    std::size_t begin = 0;
    std::size_t end = 0;
    bool last = false;
    for (;;) {
        if (!last && end - begin < kMaxChunk) {
            std::memmove(buffer.data(), buffer.data() + begin, end - begin);
            end -= begin;
            begin = 0;
            while (!last && end < buffer.size()) {
                const std::size_t n = read(std::span(buffer).subspan(end));
                if (n == 0)
                    last = true;
                end += n;
            }
        }
        if (begin == end)
            return;
        const auto available = std::span<const std::byte>(buffer).subspan(begin, end - begin);
        const std::size_t cut = FindCut(available, last);
        chunk(available.first(cut));
        begin += cut;
    }
}

} // namespace kelra::chunks
