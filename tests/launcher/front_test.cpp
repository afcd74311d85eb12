// What the launcher's windows decide whatever toolkit draws them: the splash's states and
// parts, the skin's areas, the page image's dirty-rectangle copy and the input mapping.

#include <gtest/gtest.h>
#include <kelra/launcher/front/Input.h>
#include <kelra/launcher/front/Layout.h>
#include <kelra/launcher/front/PageImage.h>
#include <kelra/launcher/front/SkinMask.h>
#include <kelra/launcher/front/SplashState.h>
#include <string>
#include <vector>

namespace kelra::launcher {
namespace {

using browser::CursorType;
using browser::Rect;

// Drives the launcher's toolkit-independent window logic with fixed input and compares exact
// results, with no window, browser or display involved. The splash, page image, typed characters
// and page drag keep state between calls, so those tests check sequences: what a call returns and
// what it leaves behind for the next one. The skin, modifier, cursor and layout checks compare a
// result with its input alone. No test shares an object with another, and the table-driven ones
// that need state build a new object per row.
TEST(SplashState, FailsOnceAndStaysClosedAfterTheHandOver)
{
    SplashState splash;
    splash.show();
    EXPECT_EQ(splash.phase(), SplashState::Phase::Connecting);
    EXPECT_EQ(splash.infoText(), "Connecting to Quintor server...");
    EXPECT_EQ(splash.infoColour(), (Colour{255, 255, 198}));
    EXPECT_FALSE(splash.closeButtonVisible());
    EXPECT_TRUE(splash.logoAnimating());

    EXPECT_TRUE(splash.fail());
    EXPECT_FALSE(splash.fail()) << "one watchdog per load: only the first changes anything";
    EXPECT_EQ(splash.phase(), SplashState::Phase::Failed);
    EXPECT_EQ(splash.infoText(), "Could not connect to Quintor Server...");
    EXPECT_EQ(splash.infoColour(), (Colour{255, 0, 0}));
    EXPECT_TRUE(splash.closeButtonVisible());
    EXPECT_FALSE(splash.logoAnimating());

    splash.close(); // a late announcement hands over after all
    EXPECT_EQ(splash.phase(), SplashState::Phase::Closed);
    splash.show();
    EXPECT_EQ(splash.phase(), SplashState::Phase::Closed);

    // The reverse order: the hand-over comes first and the watchdog fires late. fail() must then
    // report no change and leave the text alone, or a finished splash would turn into an error.
    SplashState handedOver;
    handedOver.show();
    handedOver.close();
    EXPECT_FALSE(handedOver.fail());
    EXPECT_EQ(handedOver.infoText(), "Connecting to Quintor server...");
}

TEST(SplashState, CloseButtonIsOnlyThereOnceFailed)
{
    SplashState splash;
    splash.show();
    // Inside the close button's box, at its corners, and just outside it.
    EXPECT_EQ(splash.partAt(240, 24), SplashState::Part::Surface);
    // This point is well inside the button's box, yet before the failure it is plain surface,
    // because the button is not shown.
    EXPECT_EQ(splash.partAt(250, 30), SplashState::Part::Surface);
    splash.fail();
    EXPECT_EQ(splash.partAt(240, 24), SplashState::Part::CloseButton);
    // The box starts at (240, 24) and is 18 x 15, so its last column is 240 + 18 - 1 = 257 and its
    // last row 24 + 15 - 1 = 38. Column 258 and row 39 are already outside.
    EXPECT_EQ(splash.partAt(257, 38), SplashState::Part::CloseButton);
    EXPECT_EQ(splash.partAt(258, 38), SplashState::Part::Surface);
    EXPECT_EQ(splash.partAt(257, 39), SplashState::Part::Surface);
    EXPECT_EQ(splash.partAt(100, 100), SplashState::Part::Surface);
}

// A skin of one colour, bytes in the order blue, green, red, alpha. Read as 0xRRGGBB each pixel is
// 0x1E140A, the value expected of opaque pixels below.
std::vector<std::uint8_t> Skin(int width, int height, std::uint8_t alpha)
{
    std::vector<std::uint8_t> bgra(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t i = 0; i < bgra.size(); i += 4) {
        bgra[i] = 10;
        bgra[i + 1] = 20;
        bgra[i + 2] = 30;
        bgra[i + 3] = alpha;
    }
    return bgra;
}

TEST(SkinMask, TransparentPixelsAreSeeThroughAndTheKeyColour)
{
    auto bgra = Skin(kSkinWidth, kSkinHeight, 255);
    // Changes only the alpha byte, the fourth of the pixel; rows follow each other without
    // padding.
    const auto set = [&](int x, int y, std::uint8_t alpha) {
        bgra[(static_cast<std::size_t>(y) * kSkinWidth + x) * 4 + 3] = alpha;
    };
    set(0, 0, 0);         // a transparent corner
    set(5, 5, 128);       // a soft edge
    set(20, 20, 0);       // transparent, but the page lies there
    // The page's rectangle starts at (13, 16) and is 1176 x 671, so x = 1189 and y = 687 are the
    // first positions past it. Inside it the page wins over the alpha, as (20, 20) shows. Outside
    // it alpha 0 is see-through, while a soft edge still counts as skin.
    const SkinMask skin(kSkinWidth, kSkinHeight, bgra);
    EXPECT_EQ(skin.areaAt(0, 0), SkinArea::SeeThrough);
    EXPECT_EQ(skin.areaAt(5, 5), SkinArea::Skin);
    EXPECT_EQ(skin.areaAt(1, 1), SkinArea::Skin);
    EXPECT_EQ(skin.areaAt(20, 20), SkinArea::Page);
    EXPECT_EQ(skin.areaAt(13, 16), SkinArea::Page);
    EXPECT_EQ(skin.areaAt(12, 16), SkinArea::Skin);
    EXPECT_EQ(skin.areaAt(13 + 1176, 16), SkinArea::Skin);
    EXPECT_EQ(skin.areaAt(13, 16 + 671), SkinArea::Skin);
    // Positions outside the image, on either side, must give an answer and not index the pixels.
    EXPECT_EQ(skin.areaAt(-1, 0), SkinArea::SeeThrough);
    EXPECT_EQ(skin.areaAt(kSkinWidth, 0), SkinArea::SeeThrough);

    const Colour key{240, 240, 240};
    // One 0xRRGGBB value per pixel, row by row. Alpha 0 gives the bare key, 240 = 0xF0 in each
    // channel. Alpha 128 at (5, 5) gives the midpoints with 240: 30 becomes 135, 20 becomes 130
    // and 10 becomes 125.
    const auto pixels = skin.overKey(key);
    EXPECT_EQ(pixels[0], 0xF0F0F0u);
    EXPECT_EQ(pixels[1], 0x1E140Au);
    // Half transparent: halfway between the skin and the key colour.
    EXPECT_EQ(pixels[5 * kSkinWidth + 5], (135u << 16) | (130u << 8) | 125u);

    // A 2 x 2 image needs 2 * 2 * 4 = 16 bytes; one byte fewer must be refused.
    EXPECT_THROW(SkinMask(2, 2, std::vector<std::uint8_t>(15)), std::invalid_argument);
}

std::vector<std::uint8_t> Frame(int width, int height, std::uint8_t value)
{
    return std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4, value);
}

// Reads the pixel's first byte. The alpha byte would not do: it is 0xFF before any paint, so it
// cannot tell painted from unpainted.
std::uint8_t ByteAt(const PageImage& image, int x, int y)
{
    return image.bits()[(static_cast<std::size_t>(y) * image.width() + x) * 4];
}

TEST(PageImage, CopiesOnlyTheDirtyRectanglesClippedAndDropsOtherSizes)
{
    PageImage image(40, 30);
    EXPECT_EQ(ByteAt(image, 0, 0), 0);
    EXPECT_EQ(image.bits()[3], 0xFF) << "opaque black until painted";

    const auto white = Frame(40, 30, 0xFF);
    struct Case
    {
        std::vector<Rect> dirty;
        std::vector<Rect> copied;
    };
    // Clipping by numbers: (-5, -5, 7, 7) ends before x = 2 and y = 2, which leaves 2 x 2 at the
    // origin. From (38, 28) only 40 - 38 = 2 columns and 30 - 28 = 2 rows remain. Rectangles with
    // nothing left are missing from the result, not returned empty.
    const Case cases[] = {
        {{{2, 3, 4, 5}}, {{2, 3, 4, 5}}},
        {{{38, 28, 10, 10}}, {{38, 28, 2, 2}}},       // clipped to the image
        {{{-5, -5, 7, 7}, {50, 50, 3, 3}}, {{0, 0, 2, 2}}}, // one clipped, one outside
        {{{1, 1, 0, 4}}, {}},                           // empty
    };
    for (const auto& c : cases) {
        // A new image per row, since pixels painted by an earlier case would count as wrongly
        // copied.
        PageImage fresh(40, 30);
        EXPECT_EQ(fresh.paint(white.data(), 40, 30, c.dirty), c.copied);
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x) {
                // Worked out from the expected rectangles, so the bytes really written are held to
                // the same list as the return value. Right and bottom edges are exclusive.
                bool inside = false;
                for (const auto& r : c.copied)
                    inside |= x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height;
                ASSERT_EQ(ByteAt(fresh, x, y), inside ? 0xFF : 0) << x << "," << y;
            }
    }

    // One column wider than the image, so its rows have another length. The whole paint is dropped
    // and counted; after the resize the same frame is accepted up to its last pixel, (40, 29).
    const auto other = Frame(41, 30, 0xFF);
    EXPECT_TRUE(image.paint(other.data(), 41, 30, {{0, 0, 41, 30}}).empty());
    EXPECT_EQ(image.droppedPaints(), 1);
    EXPECT_EQ(ByteAt(image, 0, 0), 0);

    image.resize(41, 30);
    EXPECT_EQ(image.paint(other.data(), 41, 30, {{0, 0, 41, 30}}).size(), 1u);
    EXPECT_EQ(ByteAt(image, 40, 29), 0xFF);
}

TEST(Input, ModifiersAndButtons)
{
    EXPECT_EQ(GetModifiers(HeldInput{}), 0u);
    EXPECT_EQ(GetModifiers(HeldInput{.shift = true}), 2u);
    EXPECT_EQ(GetModifiers(HeldInput{.control = true}), 4u);
    EXPECT_EQ(GetModifiers(HeldInput{.alt = true}), 8u);
    EXPECT_EQ(GetModifiers(HeldInput{.left = true}), 16u);
    EXPECT_EQ(GetModifiers(HeldInput{.middle = true}), 32u);
    EXPECT_EQ(GetModifiers(HeldInput{.right = true}), 64u);
    // All six flags together: 2 + 4 + 8 + 16 + 32 + 64 = 126.
    EXPECT_EQ(GetModifiers(HeldInput{true, true, true, true, true, true}), 126u);

    EXPECT_EQ(GetMouseButton(PointerButton::Left), browser::MouseButtonType::MBT_LEFT);
    EXPECT_EQ(GetMouseButton(PointerButton::Middle), browser::MouseButtonType::MBT_MIDDLE);
    EXPECT_EQ(GetMouseButton(PointerButton::Right), browser::MouseButtonType::MBT_RIGHT);
    EXPECT_EQ(GetMouseButton(PointerButton::Other), std::nullopt);
}

TEST(Input, CursorTypesOntoWindowCursors)
{
    // The last two rows are types that fall back to the arrow; CT_NONE is different and hides the
    // pointer.
    const std::pair<CursorType, PointerShape> cases[] = {
        {CursorType::CT_POINTER, PointerShape::Arrow},
        {CursorType::CT_HAND, PointerShape::Hand},
        {CursorType::CT_IBEAM, PointerShape::IBeam},
        {CursorType::CT_WESTRESIZE, PointerShape::SizeWestEast},
        {CursorType::CT_SOUTHRESIZE, PointerShape::SizeNorthSouth},
        {CursorType::CT_SOUTHWESTRESIZE, PointerShape::SizeNorthEastSouthWest},
        {CursorType::CT_SOUTHEASTRESIZE, PointerShape::SizeNorthWestSouthEast},
        {CursorType::CT_COLUMNRESIZE, PointerShape::ColumnSplit},
        {CursorType::CT_ROWRESIZE, PointerShape::RowSplit},
        {CursorType::CT_PROGRESS, PointerShape::AppStarting},
        {CursorType::CT_NODROP, PointerShape::Forbidden},
        {CursorType::CT_NONE, PointerShape::Hidden},
        {CursorType::CT_GRABBING, PointerShape::Arrow},
        {CursorType::CT_CUSTOM, PointerShape::Arrow},
    };
    for (const auto& [type, shape] : cases)
        EXPECT_EQ(PointerShapeFor(type), shape) << static_cast<int>(type);
}

TEST(Input, TypedUnitsBecomeTextSurrogatePairsWhole)
{
    struct Case
    {
        std::u16string units;
        std::string utf8;
    };
    const Case cases[] = {
        {u"a", "a"},
        {u"\b", "\b"},
        {u"\r", "\r"},
        {u"\u00e7", "\xC3\xA7"},
        {u"\u20ac", "\xE2\x82\xAC"},
        {u"\U0001F600", "\xF0\x9F\x98\x80"},
        {u"\x7f", ""},
        {std::u16string(1, u'\xDE00') + u"a", "a"},              // a lone low half
        {std::u16string(1, u'\xD83D') + u"a", "a"},              // a high half without partner
        {std::u16string(1, u'\xD83C') + u"\U0001F600", "\xF0\x9F\x98\x80"}, // replaced high half
    };
    for (const auto& c : cases) {
        // A new object per row, so a high half left waiting cannot reach the next case. Units go
        // in one at a time, and the text is compared after the last.
        TypedCharacters typed;
        std::string text;
        for (const char16_t unit : c.units)
            text += typed.take(unit);
        EXPECT_EQ(text, c.utf8);
    }
}

TEST(Input, PageDragFollowsThePointer)
{
    PageDrag drag;
    EXPECT_FALSE(drag.active());
    // Pointer position first, window position second. The window moves by the pointer's distance
    // from here: (510, 380) is (+10, -20), so (100, 50) becomes (110, 30). Negative positions are
    // not clamped.
    drag.begin({500, 400}, {100, 50});
    EXPECT_TRUE(drag.active());
    EXPECT_EQ(drag.windowFor({510, 380}), (Point{110, 30}));
    EXPECT_EQ(drag.windowFor({0, 0}), (Point{-400, -350}));
    drag.end();
    EXPECT_FALSE(drag.active());
}

TEST(Layout, CentredOriginTruncatesTowardZero)
{
    // The skin is 1202 x 703. On 1199 x 700 both differences are -3, and -3 / 2 gives -1; rounding
    // down would give -2.
    EXPECT_EQ(CentredOrigin(1024, 768, kSkinWidth, kSkinHeight), (Point{-89, 32}));
    EXPECT_EQ(CentredOrigin(1920, 1080, kSkinWidth, kSkinHeight), (Point{359, 188}));
    EXPECT_EQ(CentredOrigin(1199, 700, kSkinWidth, kSkinHeight), (Point{-1, -1}));
}

} // namespace
} // namespace kelra::launcher
