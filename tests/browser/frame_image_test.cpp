// Frame decoding, the changed-rectangle search and the cursor names, without a browser.
#include "FrameImage.h"

#include <gtest/gtest.h>
#include <kelra/browser/OffscreenBrowser.h>
#include <png.h>
#include <random>

namespace kelra::browser {
namespace {

// Checks the picture helpers against small inputs made in memory. The rectangle tests build two
// equal images with plain(), change pixels in one with setPixel() and compare what ChangedRects
// reports, first with exact results and then by replaying the rectangles. The decoding tests go
// from base64 text and encoded pictures to plain bytes, including input that must be refused. No
// state is shared between tests, so their order does not matter.
BgraImage plain(int w, int h, std::uint8_t v = 10)
{
    BgraImage img;
    img.width = w;
    img.height = h;
    img.pixels.assign(static_cast<std::size_t>(w) * h * 4, v);
    return img;
}

// Changes one byte of the pixel, the second of its four, so a comparison that looks only at the
// first channel would miss it. In a 300 wide image, (100, 37) lands on byte (37 * 300 + 100) * 4 +
// 1 = 44801. Coordinates are not checked and must lie inside the image.
void setPixel(BgraImage& img, int x, int y, std::uint8_t v)
{
    img.pixels[(static_cast<std::size_t>(y) * img.width + x) * 4 + 1] = v;
}

struct Change
{
    int x, y, w, h;
};

struct RectCase
{
    const char* name;
    std::vector<Change> changes;
    std::vector<Rect> expected;
};

TEST(ChangedRectsTest, CoverEveryChangedPixelTightly)
{
    // The expected rectangles are exact, in pixels and not rounded out to tiles. In the merging
    // case the changes span x from 10 to 72 and y from 10 to 22, which gives one rectangle of 62 x
    // 12. The order of the rectangles counts too, as whole vectors are compared.
    const RectCase cases[] = {
        {"nothing changed", {}, {}},
        {"one pixel", {{100, 37, 1, 1}}, {{100, 37, 1, 1}}},
        {"last pixel of a partial tile", {{299, 199, 1, 1}}, {{299, 199, 1, 1}}},
        {"block across tile edges", {{60, 60, 10, 10}}, {{60, 60, 10, 10}}},
        {"two far apart", {{5, 5, 3, 3}, {250, 150, 20, 10}}, {{5, 5, 3, 3}, {250, 150, 20, 10}}},
        {"neighbouring tiles merge", {{10, 10, 2, 2}, {70, 20, 2, 2}}, {{10, 10, 62, 12}}},
        {"whole view", {{0, 0, 300, 200}}, {{0, 0, 300, 200}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BgraImage a = plain(300, 200), b = plain(300, 200);
        for (const auto& ch : c.changes)
            for (int y = ch.y; y < ch.y + ch.h; ++y)
                for (int x = ch.x; x < ch.x + ch.w; ++x)
                    setPixel(b, x, y, 99);
        EXPECT_EQ(ChangedRects(a, b), c.expected);
    }
}

TEST(ChangedRectsTest, RandomChangesAreAlwaysCovered)
{
    // A fixed seed gives the same pixels on each run, so a failing round can be repeated.
    std::mt19937 random(7);
    for (int round = 0; round < 50; ++round) {
        // Both sides are odd, so tiles of any even size leave a partial one at the right and
        // bottom edges.
        BgraImage a = plain(257, 131), b = plain(257, 131);
        int n = 1 + static_cast<int>(random() % 20);
        for (int i = 0; i < n; ++i)
            setPixel(b, static_cast<int>(random() % 257), static_cast<int>(random() % 131), 200);
        // This proves coverage only: one rectangle over the whole view would pass as well.
        // Tightness is left to the fixed cases above.
        auto rects = ChangedRects(a, b);
        // Copying only the rectangles from b into a makes a equal to b.
        for (const Rect& r : rects)
            for (int y = r.y; y < r.y + r.height; ++y)
                for (int x = r.x; x < r.x + r.width; ++x)
                    for (int k = 0; k < 4; ++k) {
                        std::size_t o = (static_cast<std::size_t>(y) * 257 + x) * 4 + k;
                        a.pixels[o] = b.pixels[o];
                    }
        // Compared as a bool so that a failure does not print the images, which hold 257 * 131 * 4
        // = 134668 bytes each.
        ASSERT_TRUE(a.pixels == b.pixels) << "round " << round;
    }
}

TEST(ChangedRectsTest, DifferentSizesGiveNothingToCompare)
{
    // An empty result therefore has two meanings, equal images or sizes that differ, and a caller
    // has to compare the sizes itself to tell them apart.
    EXPECT_TRUE(ChangedRects(plain(10, 10), plain(11, 10)).empty());
}

TEST(DirtyRectsTest, AddingKeepsOnlyOuterRectangles)
{
    std::vector<Rect> into{{10, 10, 5, 5}};
    // The new rectangle covers 12 to 14 on both axes, inside the stored 10 to 15, so it adds
    // nothing.
    AddDirtyRects(into, {{12, 12, 2, 2}});
    EXPECT_EQ(into, (std::vector<Rect>{{10, 10, 5, 5}}));
    // The first rectangle swallows the stored one, the second lies apart and is kept, and the
    // third has no width and is dropped.
    AddDirtyRects(into, {{0, 0, 100, 100}, {200, 0, 1, 1}, {0, 0, 0, 5}});
    EXPECT_EQ(into, (std::vector<Rect>{{0, 0, 100, 100}, {200, 0, 1, 1}}));
}

TEST(FrameDecodeTest, Base64)
{
    struct Case
    {
        const char* text;
        bool ok;
        std::string bytes;
    };
    // Missing padding is accepted, as "TQ" gives the same byte as "TQ==", while a character
    // outside the alphabet fails the whole text. "+/+/" holds the values 62, 63, 62, 63, whose 24
    // bits regroup into fb ff bf.
    const Case cases[] = {
        {"", true, ""},      {"TWFu", true, "Man"}, {"TWE=", true, "Ma"},
        {"TQ==", true, "M"}, {"TQ", true, "M"},     {"+/+/", true, "\xfb\xff\xbf"},
        {"TW!u", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::uint8_t> out;
        EXPECT_EQ(DecodeBase64(c.text, out), c.ok);
        if (c.ok) {
            EXPECT_EQ(std::string(out.begin(), out.end()), c.bytes);
        }
    }
}

TEST(FrameDecodeTest, PngBecomesOpaqueBgra)
{
    // A 2 x 1 RGB picture: red, then a blue-green.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 2;
    image.height = 1;
    image.format = PNG_FORMAT_RGB;
    const std::uint8_t rgb[] = {255, 0, 0, 0, 128, 200};
    png_alloc_size_t size = 0;
    // With no buffer, libpng only reports the room needed in size; the second call does the
    // writing.
    ASSERT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, rgb, 0, nullptr));
    std::vector<std::uint8_t> png(size);
    ASSERT_TRUE(png_image_write_to_memory(&image, png.data(), &size, 0, rgb, 0, nullptr));
    // The second call sets size to the bytes really written, so any spare room is cut off before
    // decoding.
    png.resize(size);

    BgraImage out;
    std::string error;
    ASSERT_TRUE(DecodeImage(png, out, error)) << error;
    EXPECT_EQ(out.width, 2);
    EXPECT_EQ(out.height, 1);
    // Each pixel has its colours reversed and gains an alpha of 255: 0, 128, 200 becomes 200, 128,
    // 0, 255.
    EXPECT_EQ(out.pixels, (std::vector<std::uint8_t>{0, 0, 255, 255, 200, 128, 0, 255}));
}

TEST(FrameDecodeTest, DamagedDataIsRefused)
{
    struct Case
    {
        const char* name;
        std::vector<std::uint8_t> data;
    };
    // The last two begin like real pictures and then stop, so recognising the format is not enough
    // to succeed.
    const Case cases[] = {
        {"empty", {}},
        {"text", {'h', 'e', 'l', 'l', 'o'}},
        {"png signature only", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}},
        {"jpeg start only", {0xFF, 0xD8, 0xFF, 0xE0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BgraImage out;
        std::string error;
        EXPECT_FALSE(DecodeImage(c.data, out, error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(CursorMapTest, CssNamesMapOntoEngineTypes)
{
    // CSS "pointer" is the hand, while CT_POINTER is the plain arrow that "default" gives. Unknown
    // and empty names fall back to that arrow, and a url() value counts as a custom cursor.
    const std::pair<const char*, CursorType> cases[] = {
        {"pointer", CursorType::CT_HAND},
        {"default", CursorType::CT_POINTER},
        {"auto", CursorType::CT_POINTER},
        {"text", CursorType::CT_IBEAM},
        {"crosshair", CursorType::CT_CROSS},
        {"wait", CursorType::CT_WAIT},
        {"help", CursorType::CT_HELP},
        {"progress", CursorType::CT_PROGRESS},
        {"e-resize", CursorType::CT_EASTRESIZE},
        {"ns-resize", CursorType::CT_NORTHSOUTHRESIZE},
        {"nesw-resize", CursorType::CT_NORTHEASTSOUTHWESTRESIZE},
        {"nwse-resize", CursorType::CT_NORTHWESTSOUTHEASTRESIZE},
        {"col-resize", CursorType::CT_COLUMNRESIZE},
        {"row-resize", CursorType::CT_ROWRESIZE},
        {"move", CursorType::CT_MOVE},
        {"all-scroll", CursorType::CT_MIDDLEPANNING},
        {"no-drop", CursorType::CT_NODROP},
        {"not-allowed", CursorType::CT_NOTALLOWED},
        {"none", CursorType::CT_NONE},
        {"grab", CursorType::CT_GRAB},
        {"-webkit-grabbing", CursorType::CT_GRABBING},
        {"zoom-in", CursorType::CT_ZOOMIN},
        {"url(\"a.cur\")", CursorType::CT_CUSTOM},
        {"something-new", CursorType::CT_POINTER},
        {"", CursorType::CT_POINTER},
    };
    for (const auto& [css, type] : cases)
        EXPECT_EQ(CursorTypeFromCss(css), type) << css;
}

} // namespace
} // namespace kelra::browser
