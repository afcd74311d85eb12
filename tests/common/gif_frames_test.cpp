// The logo's frame layout and timing as read from the GIF's blocks (the Windows window takes
// them from here), on the shipped logo and on small hand-made GIFs.

#include "kelra/test/TempDir.h"
#include "kelra/common/GifFrames.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace kelra;
using std::chrono::milliseconds;

std::vector<std::uint8_t> Bytes(const std::string& text)
{
    return {text.begin(), text.end()};
}

// A 4 x 2 GIF89a without colour tables; one image per entry of `frames`, each after a graphic
// control extension with the given delay (hundredths) and disposal.
std::vector<std::uint8_t> SmallGif(const std::vector<std::pair<int, int>>& frames)
{
    std::vector<std::uint8_t> gif = Bytes("GIF89a");
    gif.insert(gif.end(), {4, 0, 2, 0, 0x00, 0, 0});
    // An application extension (the loop count) that must be skipped.
    gif.insert(gif.end(), {0x21, 0xFF, 11});
    const std::string app = "NETSCAPE2.0";
    gif.insert(gif.end(), app.begin(), app.end());
    gif.insert(gif.end(), {3, 1, 0, 0, 0});
    for (const auto& [delay, disposal] : frames) {
        gif.insert(gif.end(), {0x21, 0xF9, 4, static_cast<std::uint8_t>(disposal << 2),
                               static_cast<std::uint8_t>(delay), 0, 0, 0});
        gif.insert(gif.end(), {0x2C, 1, 0, 0, 0, 3, 0, 2, 0, 0x00, 2, 2, 0x4C, 0x01, 0});
    }
    gif.push_back(0x3B);
    return gif;
}

TEST(GifFrames, ShippedLogoHas38FramesOfFiftyMilliseconds)
{
    const std::string logo = test::ReadFile(KELRA_LOGO_GIF);
    const GifInfo info = ReadGifInfo(std::span(reinterpret_cast<const std::uint8_t*>(logo.data()),
                                               logo.size()));
    EXPECT_EQ(info.width, 180);
    EXPECT_EQ(info.height, 100);
    ASSERT_EQ(info.frames.size(), 38u);
    for (const GifFrameInfo& frame : info.frames) {
        EXPECT_EQ(frame.delay, milliseconds(50));
        EXPECT_EQ(frame.left, 0);
        EXPECT_EQ(frame.width, 180);
        EXPECT_EQ(frame.height, 100);
    }
}

TEST(GifFrames, PlaceDelayAndDisposalBelongToTheImageAfterThem)
{
    const GifInfo info = ReadGifInfo(SmallGif({{7, 1}, {0, 2}, {30, 3}}));
    ASSERT_EQ(info.frames.size(), 3u);
    EXPECT_EQ(info.frames[0].delay, milliseconds(70));
    EXPECT_EQ(info.frames[0].disposal, GifFrameInfo::Disposal::Keep);
    EXPECT_EQ(info.frames[1].delay, kGifDefaultDelay) << "no delay given: the usual pace";
    EXPECT_EQ(info.frames[1].disposal, GifFrameInfo::Disposal::ClearToTransparent);
    EXPECT_EQ(info.frames[2].delay, milliseconds(300));
    EXPECT_EQ(info.frames[2].disposal, GifFrameInfo::Disposal::RestorePrevious);
    EXPECT_EQ(info.frames[2].left, 1);
    EXPECT_EQ(info.frames[2].width, 3);
}

TEST(GifFrames, BrokenBytesAreRefused)
{
    const std::vector<std::uint8_t> good = SmallGif({{5, 0}});
    const struct
    {
        const char* name;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"empty", {}},
        {"not a GIF", Bytes("PNG\r\n-not-a-gif-at-all")},
        {"cut inside an image", std::vector<std::uint8_t>(good.begin(), good.end() - 4)},
        {"no frame", SmallGif({})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(ReadGifInfo(c.bytes), std::runtime_error);
    }
}

} // namespace
