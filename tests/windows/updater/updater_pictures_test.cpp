// The updater window's pictures as the Windows build decodes and composes them: the logo's
// frames and timing, the see-through outline, and text that keeps the picture's alpha right.

#include "kelra/updater/UpdaterSession.h"
#include "kelra/winui/Pictures.h"
#include "kelra/winui/WinHandles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>

namespace {

using namespace kelra;
using namespace kelra::win32;

std::uint32_t Alpha(std::uint32_t pixel)
{
    return pixel >> 24;
}

class Pictures : public ::testing::Test
{
protected:
    ComApartment com;
};

TEST_F(Pictures, LogoHasEveryFrameWithItsDelay)
{
    const Animation logo = DecodeAnimation(ResourceBytes(L"UPDATER_LOGO"));
    ASSERT_EQ(logo.frames.size(), 38u);
    ASSERT_EQ(logo.delays.size(), 38u);
    std::set<std::vector<std::uint32_t>> distinct;
    for (std::size_t i = 0; i < logo.frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(logo.frames[i].width, updater_look::kLogoBox.width);
        EXPECT_EQ(logo.frames[i].height, updater_look::kLogoBox.height);
        EXPECT_EQ(logo.delays[i], std::chrono::milliseconds(50));
        distinct.insert(logo.frames[i].pixels);
    }
    EXPECT_GT(distinct.size(), 30u) << "the frames move";
}

TEST_F(Pictures, BackgroundIsSeeThroughOutsideItsOutline)
{
    const Picture background = DecodePicture(ResourceBytes(L"UPDATER_BACKGROUND"));
    ASSERT_EQ(background.width, updater_look::kWindowWidth);
    ASSERT_EQ(background.height, updater_look::kWindowHeight);
    EXPECT_EQ(Alpha(background.at(0, 0)), 0u);
    EXPECT_EQ(Alpha(background.at(299, 283)), 0u);
    EXPECT_EQ(Alpha(background.at(150, 142)), 255u);
    // Premultiplied: no colour channel exceeds its alpha.
    for (const std::uint32_t pixel : background.pixels)
        for (int shift = 0; shift < 24; shift += 8)
            ASSERT_LE((pixel >> shift) & 0xFF, Alpha(pixel));
}

TEST_F(Pictures, TextKeepsTheAlphaOfWhatItIsDrawnOn)
{
    const Box box{0, 0, 284, 13};
    const ScreenDc screen;
    const UniqueFont font(::CreateFontW(-11, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                                        DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                                        ANTIALIASED_QUALITY, DEFAULT_PITCH | FF_SWISS, L"Tahoma"));
    const std::vector<std::uint8_t> coverage =
        TextCoverage(L"Checking Launcher for update...", box.width, box.height, font.get());
    ASSERT_EQ(coverage.size(), 284u * 13u);
    int first = box.width;
    int last = -1;
    for (int y = 0; y < box.height; ++y)
        for (int x = 0; x < box.width; ++x)
            if (coverage[static_cast<std::size_t>(y) * box.width + x] > 0) {
                first = std::min(first, x);
                last = std::max(last, x);
            }
    ASSERT_GT(last, first) << "the text was drawn";
    EXPECT_LE(std::abs(first - (box.width - 1 - last)), 2) << "centred";

    // On a see-through picture the text itself is what shows: opaque where it covers fully,
    // partly see-through at its soft edges, never a colour brighter than its alpha.
    Picture clear{box.width, box.height, std::vector<std::uint32_t>(coverage.size(), 0)};
    PaintCoverage(clear, box, coverage, 255, 255, 198);
    for (std::size_t i = 0; i < coverage.size(); ++i) {
        const std::uint32_t pixel = clear.pixels[i];
        ASSERT_EQ(Alpha(pixel), coverage[i]);
        ASSERT_LE((pixel >> 16) & 0xFF, Alpha(pixel));
        ASSERT_LE(pixel & 0xFF, (pixel >> 16) & 0xFF) << "blue stays below red";
    }
    // On an opaque picture it stays opaque.
    Picture dark{box.width, box.height, std::vector<std::uint32_t>(coverage.size(), 0xFF201810u)};
    PaintCoverage(dark, box, coverage, 255, 255, 198);
    for (const std::uint32_t pixel : dark.pixels)
        ASSERT_EQ(Alpha(pixel), 255u);
}

} // namespace
