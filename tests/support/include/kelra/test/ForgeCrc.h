#pragma once
// A forgery of what a CRC-32 check accepts: `forged` with its last four bytes replaced so that
// its CRC-32 equals that of `original`. CRC-32 is linear, so four free bytes reach any value;
// this is why a CRC cannot tell a tampered file from the published one.

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace kelra::test {

inline std::string ForgeSameCrc(const std::string& original, std::string forged)
{
    if (forged.size() < 4)
        throw std::invalid_argument("a forgery needs four bytes to adjust");
    std::array<std::uint32_t, 256> table{};
    std::array<std::uint8_t, 256> byTopByte{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        table[i] = c;
        byTopByte[c >> 24] = static_cast<std::uint8_t>(i);
    }
    const auto run = [&](const std::string& data, std::size_t size) {
        std::uint32_t reg = 0xFFFFFFFFu;
        for (std::size_t i = 0; i < size; ++i)
            reg = (reg >> 8) ^ table[(reg ^ static_cast<std::uint8_t>(data[i])) & 0xFF];
        return reg;
    };
    // Walk back from the original's final register over four unknown bytes.
    std::uint32_t reg = run(original, original.size());
    for (int i = 0; i < 4; ++i) {
        const std::uint8_t index = byTopByte[reg >> 24];
        reg = ((reg ^ table[index]) << 8) | index;
    }
    const std::uint32_t bytes = reg ^ run(forged, forged.size() - 4);
    for (int i = 0; i < 4; ++i)
        forged[forged.size() - 4 + static_cast<std::size_t>(i)] =
            static_cast<char>((bytes >> (8 * i)) & 0xFF);
    return forged;
}

} // namespace kelra::test
