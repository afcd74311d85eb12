/*
 * Walks a GIF's block structure to collect the screen size and each frame's position, delay and
 * disposal, without decompressing pixels. Reader moves one cursor forward through the bytes and
 * throws when they end early. ReadGifInfo takes the fields in stored order, so a read added,
 * dropped or moved misplaces everything after it.
 */
#include "kelra/common/GifFrames.h"

#include <stdexcept>
#include <string_view>

namespace kelra {

namespace {

class Reader
{
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}

    std::uint8_t byte()
    {
        need(1);
        return m_bytes[m_at++];
    }
    int word() // little-endian 16 bits
    {
        // Read in its own statement because C++ does not fix which operand of | is evaluated
        // first.
        const int low = byte();
        return low | (byte() << 8);
    }
    void skip(std::size_t count)
    {
        need(count);
        m_at += count;
    }
    // A run of data sub-blocks up to its empty terminator.
    void skipSubBlocks()
    {
        for (std::uint8_t size = byte(); size != 0; size = byte())
            skip(size);
    }
    bool startsWith(std::string_view text) const
    {
        return m_bytes.size() >= text.size() &&
               std::string_view(reinterpret_cast<const char*>(m_bytes.data()), text.size()) == text;
    }

private:
    void need(std::size_t count) const
    {
        // m_at never passes the size, so this subtraction cannot wrap, while m_at + count could.
        if (m_bytes.size() - m_at < count)
            throw std::runtime_error("GIF ends inside a block");
    }

    std::span<const std::uint8_t> m_bytes;
    std::size_t m_at = 0;
};

std::size_t ColourTableBytes(std::uint8_t packed)
{
    // Bit 7 says a table is present; the low three bits n give 2^(n+1) entries of 3 bytes: 0xF7
    // gives 3 * (2 << 7) = 768.
    return (packed & 0x80) ? 3u * (2u << (packed & 0x07)) : 0u;
}

GifFrameInfo::Disposal DisposalOf(std::uint8_t packed)
{
    switch ((packed >> 2) & 0x07) {
    case 2:
        return GifFrameInfo::Disposal::ClearToTransparent;
    case 3:
        return GifFrameInfo::Disposal::RestorePrevious;
    default:
        return GifFrameInfo::Disposal::Keep;
    }
}

} // namespace

GifInfo ReadGifInfo(std::span<const std::uint8_t> bytes)
{
    Reader in(bytes);
    if (!in.startsWith("GIF87a") && !in.startsWith("GIF89a"))
        throw std::runtime_error("not a GIF");
    in.skip(6);
    GifInfo info;
    info.width = in.word();
    info.height = in.word();
    const std::uint8_t screen = in.byte();
    // The 2 bytes are the background colour index and the aspect ratio.
    in.skip(2 + ColourTableBytes(screen));

    // The graphic control extension describes the image that follows it.
    GifFrameInfo next;
    for (;;) {
        const std::uint8_t introducer = in.byte();
        if (introducer == 0x3B)
            break;
        if (introducer == 0x21) {
            const std::uint8_t label = in.byte();
            if (label == 0xF9) {
                const std::uint8_t size = in.byte();
                if (size < 4)
                    throw std::runtime_error("short graphic control extension");
                const std::uint8_t packed = in.byte();
                next.delay = std::chrono::milliseconds(10 * in.word());
                next.disposal = DisposalOf(packed);
                // Flags and delay used 3 of the size bytes; skipping the rest leaves skipSubBlocks
                // at the next size byte.
                in.skip(size - 3u);
            }
            in.skipSubBlocks();
        } else if (introducer == 0x2C) {
            next.left = in.word();
            next.top = in.word();
            next.width = in.word();
            next.height = in.word();
            const std::uint8_t packed = in.byte();
            in.skip(ColourTableBytes(packed) + 1); // and the LZW code size
            in.skipSubBlocks();
            // Checked per image, so a frame without a control extension is covered too.
            if (next.delay < kGifShortestDelay)
                next.delay = kGifDefaultDelay;
            info.frames.push_back(next);
            // Keeps this frame's delay and disposal from carrying over to the next.
            next = GifFrameInfo();
        } else {
            throw std::runtime_error("unknown GIF block");
        }
    }
    if (info.frames.empty())
        throw std::runtime_error("GIF without a frame");
    return info;
}

} // namespace kelra
