#pragma once
// Screencast frames: decoding the browser's PNG or JPEG data to BGRA, and the rectangles
// that changed between two frames.

#include <cstdint>
#include <kelra/browser/OffscreenBrowser.h>
#include <string>
#include <string_view>
#include <vector>

namespace kelra::browser {

struct BgraImage
{
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels; // width * height * 4, rows from the top

    bool sameSize(const BgraImage& other) const
    {
        return width == other.width && height == other.height;
    }
};

// Standard base64 (padding optional); false on a character outside the alphabet.
bool DecodeBase64(std::string_view text, std::vector<std::uint8_t>& out);

// Decodes PNG or JPEG (recognised by their signatures) into out, alpha 255. False with a
// reason in error when the data is neither or is damaged.
bool DecodeImage(const std::vector<std::uint8_t>& data, BgraImage& out, std::string& error);

enum class ImageKind { Png, Jpeg };
// The system's decoder for one kind (FrameDecode_*.cpp); DecodeImage has checked the kind.
bool DecodeImageData(ImageKind kind, const std::vector<std::uint8_t>& data, BgraImage& out,
                     std::string& error);

// Tile edge used to find changed areas.
inline constexpr int kDirtyTile = 64;

// The rectangles covering every pixel that differs between previous and next (same size):
// changed tiles are merged into rows of runs, runs with the same columns in consecutive tile
// rows are merged, and each result is shrunk to the bounding box of its changed pixels.
std::vector<Rect> ChangedRects(const BgraImage& previous, const BgraImage& next);

// Adds rects to into, keeping the list short: a rectangle inside another one is dropped.
void AddDirtyRects(std::vector<Rect>& into, const std::vector<Rect>& rects);

} // namespace kelra::browser
