#include "kelra/common/Crc32.h"

#include "Crc32Backend.h"
#include "FileIo.h"

#include <algorithm>
#include <array>
#include <memory>

namespace kelra {

namespace {

constexpr std::array<std::uint32_t, 256> makeTable()
{
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1u) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
        table[i] = c;
    }
    return table;
}

// Built at compile time, so it is data in the program, not computed at run time.
constexpr std::array<std::uint32_t, 256> kCRC32Table = makeTable();
static_assert(kCRC32Table[0] == 0 && kCRC32Table[1] == 0x77073096u);

// Large reads keep the vectorised routine busy; the result does not depend on the size.
constexpr std::size_t kReadBlock = 1u << 20;

} // namespace

std::uint32_t CRC32UpdateTable(std::uint32_t crc, const void* data, std::size_t count)
{
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < count; ++i)
        crc = (crc >> 8) ^ kCRC32Table[(crc ^ p[i]) & 0xFFu];
    return crc;
}

std::uint32_t CRC32Update(std::uint32_t crc, const void* data, std::size_t count)
{
    if (count == 0)
        return crc;
    return detail::crc32UpdateFast(crc, data, count);
}

std::uint32_t FileCRC32(const std::filesystem::path& path)
{
    detail::ReadOnlyFile file(path);
    // Small files get a small buffer; large ones are read in big blocks, which keeps the
    // vectorised routine busy between system calls. The result does not depend on the size.
    const std::uint64_t sizeHint = file.size();
    const std::size_t blockSize =
        sizeHint >= kReadBlock
            ? kReadBlock
            : std::max<std::size_t>(static_cast<std::size_t>(sizeHint) + 1, 4096);
    const std::unique_ptr<unsigned char[]> buffer(new unsigned char[blockSize]);
    std::uint32_t running = 0xFFFFFFFFu;
    for (;;) {
        const std::size_t got = file.read(buffer.get(), blockSize);
        if (got == 0)
            break;
        running = CRC32Update(running, buffer.get(), got);
    }
    return ~running;
}

bool FileCRC32Differs(const std::filesystem::path& path, std::string_view expected)
{
    return CrcText(FileCRC32(path)) != expected;
}

std::string CrcText(std::uint32_t crc)
{
    return std::to_string(crc);
}

} // namespace kelra
