#include "kelra/common/Crc32.h"

#include "Crc32Backend.h"

#include <array>
#include <cerrno>
#include <fstream>
#include <system_error>
#include <vector>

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
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        throw std::system_error(std::make_error_code(std::errc::is_a_directory),
                                "FileCRC32: " + path.string());
    // A plain read-only open takes no lock, so a file another program writes still reads.
    std::ifstream file;
    file.rdbuf()->pubsetbuf(nullptr, 0);
    file.open(path, std::ios::binary);
    if (!file)
        throw std::system_error(errno ? errno : ENOENT, std::generic_category(),
                                "FileCRC32: " + path.string());
    std::vector<char> buffer(kReadBlock);
    std::uint32_t running = 0xFFFFFFFFu;
    for (;;) {
        file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto got = static_cast<std::size_t>(file.gcount());
        running = CRC32Update(running, buffer.data(), got);
        if (got < buffer.size()) {
            if (file.bad())
                throw std::system_error(EIO, std::generic_category(),
                                        "FileCRC32: " + path.string());
            break;
        }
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
