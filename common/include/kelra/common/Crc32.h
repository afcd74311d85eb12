#pragma once
// CRC-32 of IEEE 802.3 / zlib (reflected, polynomial 0xEDB88320), and its text form: the
// value as an unsigned decimal number without leading zeros, compared as text.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace kelra {

// The running value starts at 0xFFFFFFFF and is inverted at the end.
std::uint32_t CRC32Update(std::uint32_t crc, const void* data, std::size_t count);

// The byte-at-a-time table loop: the reference definition, used by tests and benchmarks.
std::uint32_t CRC32UpdateTable(std::uint32_t crc, const void* data, std::size_t count);

// CRC of the whole file. The file is opened read-only and shared, so a file held open for
// writing by another program still reads. Throws std::system_error when it cannot be
// opened or read, and when the path names anything but a regular file (a FIFO, a device or a
// socket is never read: it could block or never end).
std::uint32_t FileCRC32(const std::filesystem::path& path);

// True when the CRC text of the file differs from expected (exact, case-sensitive).
bool FileCRC32Differs(const std::filesystem::path& path, std::string_view expected);

std::string CrcText(std::uint32_t crc);

// Accumulates a CRC over bytes fed in any chunking (for checking while streaming).
class Crc32Accumulator
{
public:
    void update(std::span<const std::byte> bytes)
    {
        m_running = CRC32Update(m_running, bytes.data(), bytes.size());
    }
    std::uint32_t value() const { return ~m_running; }

private:
    std::uint32_t m_running = 0xFFFFFFFFu;
};

} // namespace kelra
