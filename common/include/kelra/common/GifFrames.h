#pragma once
// The frame layout and timing of an animated GIF, read from its blocks without decoding a
// pixel. A window whose picture decoder gives the frames' pixels but not (or not reliably)
// where and how long each is shown takes this from here.

#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

namespace kelra {

struct GifFrameInfo
{
    enum class Disposal { Keep, ClearToTransparent, RestorePrevious };
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    std::chrono::milliseconds delay{0};
    Disposal disposal = Disposal::Keep;
};

struct GifInfo
{
    int width = 0; // the logical screen
    int height = 0;
    std::vector<GifFrameInfo> frames;
};

// A frame delay below this is a GIF that asks for "as fast as possible"; it is shown for
// kGifDefaultDelay instead, as browsers do.
inline constexpr std::chrono::milliseconds kGifShortestDelay{20};
inline constexpr std::chrono::milliseconds kGifDefaultDelay{100};

// Throws std::runtime_error when the bytes are not a GIF or end inside a block.
GifInfo ReadGifInfo(std::span<const std::uint8_t> bytes);

} // namespace kelra
