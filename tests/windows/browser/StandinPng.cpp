/*
 * Draws a plain page as a PNG in memory and encodes bytes as base64 text. PagePng lays out the raw
 * rows, packs them with zlib and has chunk frame each part with its length and checksum. Base64 is
 * independent of it and takes bytes of any kind.
 */
#include "StandinPng.h"

#include <cstdint>
#include <vector>
#include <zlib.h>

namespace {

// Highest byte first, as PNG wants its numbers: 800 is written as 00 00 03 20.
void put32(std::string& out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

void chunk(std::string& out, const char* type, const std::string& data)
{
    put32(out, static_cast<std::uint32_t>(data.size()));
    // The checksum covers the type and the data, but the length written before counts the data
    // alone. type must have at least four characters.
    const std::string body = std::string(type, 4) + data;
    out += body;
    put32(out, static_cast<std::uint32_t>(
                   crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

} // namespace

std::string PagePng(int width, int height, Rgb colour)
{
    // Rows of filter byte 0 and RGB pixels.
    std::vector<unsigned char> raw;
    raw.reserve(static_cast<std::size_t>(height) * (1 + width * 3));
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);
        for (int x = 0; x < width; ++x) {
            // A frame no larger than 8 by 8 is all marker and shows nothing of colour.
            const bool marker = x < 8 && y < 8;
            raw.push_back(marker ? 255 : colour.r);
            raw.push_back(marker ? 0 : colour.g);
            raw.push_back(marker ? 128 : colour.b);
        }
    }
    // The worst-case size, so the output fits. compress2 takes size as the room available and sets
    // it to the bytes written, to which packed is then cut; otherwise IDAT would end in stray
    // zeros.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(size, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &size, raw.data(),
              static_cast<uLong>(raw.size()), 6);
    packed.resize(size);

    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    put32(header, static_cast<std::uint32_t>(width));
    put32(header, static_cast<std::uint32_t>(height));
    // The explicit length is needed because the zeros would end a C string early. With the two
    // sizes before it, the header comes to 13 bytes.
    header += std::string("\x08\x02\x00\x00\x00", 5); // 8 bits, RGB, deflate, no filter, no interlace
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", packed);
    chunk(png, "IEND", {});
    return png;
}

std::string Base64(const std::string& bytes)
{
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Written as an addition because size() - 2 would wrap around for inputs shorter than two
    // bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        // The casts keep bytes from 0x80 up from being sign-extended over their neighbours. Three
        // bytes make 24 bits, read as four groups of six: "Man" becomes "TWFu".
        const std::uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) |
                                (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                                static_cast<unsigned char>(bytes[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6)
            out.push_back(alphabet[(v >> shift) & 63]);
    }
    // One or two bytes are left over, and padding fills the group to four characters: "M" gives
    // "TQ==" and "Ma" gives "TWE=".
    if (i < bytes.size()) {
        std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out.push_back(alphabet[(v >> 18) & 63]);
        out.push_back(alphabet[(v >> 12) & 63]);
        out.push_back(i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}
