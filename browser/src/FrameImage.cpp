/*
 * Takes frame data from base64 text to pixels and works out which parts of a new frame differ from
 * the last. DecodeImage only looks at the leading bytes and passes the data to the platform's
 * decoder. ChangedRects compares two frames in tiles, joins dirty tiles into rectangles and trims
 * each one with shrink; AddDirtyRects then merges such lists without redundant entries. The
 * functions keep no state between calls apart from a constant lookup table, and the pixel
 * comparisons rely on both images having the same size.
 */
#include "FrameImage.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace kelra::browser {

bool DecodeBase64(std::string_view text, std::vector<std::uint8_t>& out)
{
    static const auto table = [] {
        std::array<std::int8_t, 256> t{};
        // -1 marks bytes outside the alphabet, which include spaces and line breaks, so wrapped
        // text is rejected.
        t.fill(-1);
        const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i)
            t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
        return t;
    }();
    out.clear();
    out.reserve(text.size() / 4 * 3);
    std::uint32_t acc = 0;
    int bits = 0;
    for (char ch : text) {
        // Decoding ends at the first padding sign; what follows it isn't looked at, and leftover
        // bits short of a byte are dropped.
        if (ch == '=')
            break;
        std::int8_t v = table[static_cast<unsigned char>(ch)];
        if (v < 0)
            return false;
        // Six bits go in per character and a byte comes out once eight are there. For "TW", 19 and
        // 22 give 19 * 64 + 22 = 1238 with 12 bits; shifting right by 4 yields 77, the letter M,
        // and 4 bits wait for the next character. Old bits shifted off the top have already been
        // output.
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
        }
    }
    return true;
}

bool DecodeImage(const std::vector<std::uint8_t>& data, BgraImage& out, std::string& error)
{
    static const std::uint8_t pngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // The size is tested first so that short data is never read past its end.
    if (data.size() >= 8 && std::memcmp(data.data(), pngSignature, 8) == 0)
        return DecodeImageData(ImageKind::Png, data, out, error);
    if (data.size() >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF)
        return DecodeImageData(ImageKind::Jpeg, data, out, error);
    error = "the frame is neither PNG nor JPEG";
    return false;
}

namespace {

bool rowDiffers(const BgraImage& a, const BgraImage& b, int y, int x0, int x1)
{
    // One offset serves both images, which is valid only when their widths are equal.
    std::size_t offset = (static_cast<std::size_t>(y) * a.width + x0) * 4;
    return std::memcmp(a.pixels.data() + offset, b.pixels.data() + offset,
                       static_cast<std::size_t>(x1 - x0) * 4) != 0;
}

bool pixelDiffers(const BgraImage& a, const BgraImage& b, int x, int y)
{
    std::size_t offset = (static_cast<std::size_t>(y) * a.width + x) * 4;
    return std::memcmp(a.pixels.data() + offset, b.pixels.data() + offset, 4) != 0;
}

// The bounding box of the changed pixels inside r (r has at least one).
Rect shrink(const BgraImage& a, const BgraImage& b, Rect r)
{
    int top = r.y, bottom = r.y + r.height; // [top, bottom)
    while (top < bottom && !rowDiffers(a, b, top, r.x, r.x + r.width))
        ++top;
    while (bottom > top && !rowDiffers(a, b, bottom - 1, r.x, r.x + r.width))
        --bottom;
    // Starts inverted, so the first changed row sets both edges. Later rows search only outside
    // the box found so far: if a row changed at x 10 to 20 in a 64 wide area, left is 10 and right
    // 21, and the next row looks at 0 to 9 and from 63 down to 21.
    int left = r.x + r.width, right = r.x; // [left, right)
    for (int y = top; y < bottom; ++y) {
        if (!rowDiffers(a, b, y, r.x, r.x + r.width))
            continue;
        int x = r.x;
        while (x < left && !pixelDiffers(a, b, x, y))
            ++x;
        left = std::min(left, x);
        int x2 = r.x + r.width;
        while (x2 > right && !pixelDiffers(a, b, x2 - 1, y))
            --x2;
        right = std::max(right, x2);
    }
    return {left, top, right - left, bottom - top};
}

} // namespace

std::vector<Rect> ChangedRects(const BgraImage& previous, const BgraImage& next)
{
    std::vector<Rect> result;
    // Frames of different sizes give an empty list, just as identical ones do, so a caller has to
    // compare the sizes itself.
    if (!previous.sameSize(next) || next.width <= 0 || next.height <= 0)
        return result;
    // Rounded up so that a partial tile at the edge counts: a width of 130 gives 3 columns, the
    // last covering x 128 and 129.
    const int cols = (next.width + kDirtyTile - 1) / kDirtyTile;
    const int rows = (next.height + kDirtyTile - 1) / kDirtyTile;
    std::vector<char> dirty(static_cast<std::size_t>(cols) * rows, 0);
    for (int ty = 0; ty < rows; ++ty) {
        int y0 = ty * kDirtyTile, y1 = std::min(next.height, y0 + kDirtyTile);
        for (int tx = 0; tx < cols; ++tx) {
            int x0 = tx * kDirtyTile, x1 = std::min(next.width, x0 + kDirtyTile);
            for (int y = y0; y < y1; ++y) {
                if (rowDiffers(previous, next, y, x0, x1)) {
                    dirty[static_cast<std::size_t>(ty) * cols + tx] = 1;
                    break;
                }
            }
        }
    }
    // Runs of dirty tiles per tile row; a run continues an open rectangle of the row above
    // when it spans the same columns.
    struct Open
    {
        int col0, col1, row0, row1; // tiles, [col0, col1) x [row0, row1)
    };
    std::vector<Open> open, done;
    for (int ty = 0; ty < rows; ++ty) {
        std::vector<Open> nextOpen;
        for (int tx = 0; tx < cols;) {
            if (!dirty[static_cast<std::size_t>(ty) * cols + tx]) {
                ++tx;
                continue;
            }
            int start = tx;
            while (tx < cols && dirty[static_cast<std::size_t>(ty) * cols + tx])
                ++tx;
            auto it = std::find_if(open.begin(), open.end(),
                                   [&](const Open& o) { return o.col0 == start && o.col1 == tx; });
            if (it != open.end()) {
                // Only an exact match of columns grows a rectangle. Tiles 1 and 2 dirty in rows 0
                // and 1 become one entry, columns [1, 3) and rows [0, 2); if row 1 had only tile 1
                // dirty, there would be two.
                Open grown = *it;
                grown.row1 = ty + 1;
                open.erase(it);
                nextOpen.push_back(grown);
            } else {
                nextOpen.push_back({start, tx, ty, ty + 1});
            }
        }
        // Whatever is still in open was not continued by this row and can't grow any more.
        done.insert(done.end(), open.begin(), open.end());
        open = std::move(nextOpen);
    }
    done.insert(done.end(), open.begin(), open.end());
    // Rectangles were finished in the order they stopped growing; sorting gives top to bottom,
    // then left to right.
    std::sort(done.begin(), done.end(), [](const Open& a, const Open& b) {
        return a.row0 != b.row0 ? a.row0 < b.row0 : a.col0 < b.col0;
    });
    for (const Open& o : done) {
        Rect r{o.col0 * kDirtyTile, o.row0 * kDirtyTile, 0, 0};
        r.width = std::min(next.width, o.col1 * kDirtyTile) - r.x;
        r.height = std::min(next.height, o.row1 * kDirtyTile) - r.y;
        // Every tile in r is dirty, so r holds a changed pixel, as shrink requires.
        result.push_back(shrink(previous, next, r));
    }
    return result;
}

void AddDirtyRects(std::vector<Rect>& into, const std::vector<Rect>& rects)
{
    auto inside = [](const Rect& in, const Rect& out) {
        return in.x >= out.x && in.y >= out.y && in.x + in.width <= out.x + out.width &&
               in.y + in.height <= out.y + out.height;
    };
    for (const Rect& r : rects) {
        if (r.width <= 0 || r.height <= 0)
            continue;
        // Also catches exact duplicates, as equal rectangles count as inside each other.
        if (std::any_of(into.begin(), into.end(),
                        [&](const Rect& have) { return inside(r, have); }))
            continue;
        // The new rectangle replaces those it covers. Rectangles that merely overlap are both
        // kept, so the list may cover some pixels twice.
        std::erase_if(into, [&](const Rect& have) { return inside(have, r); });
        into.push_back(r);
    }
}

} // namespace kelra::browser
