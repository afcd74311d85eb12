// The frame pipeline without a browser: the one-shot capture after the frames stop, and what
// it does with captures that come back.
#include "FramePipeline.h"

#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <png.h>
#include <thread>

namespace kelra::browser {
namespace {

using namespace std::chrono_literals;

constexpr auto kSettle = 20ms;
constexpr int kW = 8, kH = 4;

// A kW x kH PNG of one grey level, base64-encoded as the browser sends it.
std::string Frame(std::uint8_t grey, int w = kW, int h = kH)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(w);
    image.height = static_cast<png_uint_32>(h);
    image.format = PNG_FORMAT_GRAY;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h, grey);
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
    std::vector<std::uint8_t> png(size);
    png_image_write_to_memory(&image, png.data(), &size, 0, pixels.data(), 0, nullptr);
    png.resize(size);
    static const char* kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < png.size(); i += 3) {
        std::uint32_t v = static_cast<std::uint32_t>(png[i]) << 16;
        if (i + 1 < png.size())
            v |= static_cast<std::uint32_t>(png[i + 1]) << 8;
        if (i + 2 < png.size())
            v |= png[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < png.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += i + 2 < png.size() ? kAlphabet[v & 63] : '=';
    }
    return out;
}

// Plays the window (paints are finished at once) and the browser (captures are answered by
// the test).
class PipelineTest : public ::testing::Test
{
protected:
    PipelineTest()
        : pipeline(FramePipeline::Hooks{
                       [this](std::shared_ptr<const BgraImage> frame, std::vector<Rect>) {
                           {
                               std::lock_guard lock(mutex);
                               painted.push_back(frame->pixels.at(0));
                               cv.notify_all();
                           }
                           pipeline.paintDone();
                       },
                       [this] {
                           std::lock_guard lock(mutex);
                           ++requests;
                           cv.notify_all();
                       },
                       [this](bool armed) {
                           std::lock_guard lock(mutex);
                           ++decodes;
                           lastArmed = armed;
                           cv.notify_all();
                       }},
                   kSettle)
    {
        pipeline.start();
    }

    bool waitFor(const std::function<bool()>& pred)
    {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, 30s, pred);
    }
    int requestCount()
    {
        std::lock_guard lock(mutex);
        return requests;
    }
    int decodeCount()
    {
        std::lock_guard lock(mutex);
        return decodes;
    }
    bool armedAfterLastDecode()
    {
        std::lock_guard lock(mutex);
        return lastArmed;
    }
    std::vector<std::uint8_t> paints()
    {
        std::lock_guard lock(mutex);
        return painted;
    }

    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::uint8_t> painted; // the grey level of every paint
    int requests = 0;
    int decodes = 0;        // frames and captures decoded so far
    bool lastArmed = false; // whether the last one decoded left a capture armed
    FramePipeline pipeline;
};

TEST_F(PipelineTest, OneCaptureOnceFramesStopAndItsNewsArePainted)
{
    pipeline.frameArrived(Frame(20), kW, kH);
    ASSERT_TRUE(waitFor([&] { return requests == 1; }));
    // The view changed after the last frame the browser sent: the capture shows it.
    pipeline.captureArrived(Frame(30), kW, kH);
    const auto answered = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitFor([&] { return !painted.empty() && painted.back() == 30; }));

    // The capture arms nothing: an idle page costs nothing more. (Its outcome was taken in
    // before its paint.)
    EXPECT_FALSE(armedAfterLastDecode());
    EXPECT_EQ(requestCount(), 1);

    // A frame equal to the capture, once the screencast has been quiet for the settle time
    // since that answer (it is not the frame drawn for the capture), arms the next capture.
    // A capture equal to what the window shows paints nothing; a refused one changes nothing.
    std::this_thread::sleep_until(answered + kSettle);
    pipeline.frameArrived(Frame(30), kW, kH);
    ASSERT_TRUE(waitFor([&] { return requests == 2; }));
    pipeline.captureArrived(Frame(30), kW, kH);
    pipeline.frameArrived(Frame(40), kW, kH);
    ASSERT_TRUE(waitFor([&] { return requests == 3; }));
    pipeline.captureArrived({}, kW, kH);
    ASSERT_TRUE(waitFor([&] { return !painted.empty() && painted.back() == 40; }));
    EXPECT_EQ(paints(), (std::vector<std::uint8_t>{20, 30, 40}));
}

TEST_F(PipelineTest, TheFrameDrawnForTheCaptureStartsNoOtherCapture)
{
    pipeline.frameArrived(Frame(10), kW, kH);
    ASSERT_TRUE(waitFor([&] { return requests == 1; }));
    // The browser draws a fresh frame to capture from, and sends it as a screencast frame
    // too, before or just after the capture itself.
    // Each is let through on its own, so none is merged into the next.
    const int before = decodeCount();
    pipeline.frameArrived(Frame(10), kW, kH);
    ASSERT_TRUE(waitFor([&] { return decodes == before + 1; }));
    pipeline.captureArrived(Frame(10), kW, kH); // dropped: a frame came while it was made
    pipeline.frameArrived(Frame(10), kW, kH);
    ASSERT_TRUE(waitFor([&] { return decodes == before + 2; }));
    EXPECT_FALSE(armedAfterLastDecode()) << "the capture keeps capturing an idle page";
    EXPECT_EQ(requestCount(), 1) << "the capture keeps capturing an idle page";
    EXPECT_EQ(paints(), std::vector<std::uint8_t>{10});
}

TEST_F(PipelineTest, ACaptureOvertakenByAFrameOrOfAnotherSizeIsDropped)
{
    pipeline.frameArrived(Frame(10), kW, kH);
    ASSERT_TRUE(waitFor([&] { return requests == 1; }));
    // A frame arrives while the capture is being made: the capture may be the older view.
    pipeline.frameArrived(Frame(50), kW, kH);
    pipeline.captureArrived(Frame(99), kW, kH);
    ASSERT_TRUE(waitFor([&] { return requests == 2; })) << "the frame armed no new capture";
    pipeline.captureArrived(Frame(60, kW * 2, kH), kW, kH); // the view changed size meanwhile
    pipeline.viewResized();
    ASSERT_TRUE(waitFor([&] { return requests == 3; }));
    pipeline.captureArrived(Frame(70), kW, kH);
    ASSERT_TRUE(waitFor([&] { return !painted.empty() && painted.back() == 70; }));
    EXPECT_EQ(paints(), (std::vector<std::uint8_t>{10, 50, 70}));
}

TEST_F(PipelineTest, ARefusedCaptureAfterAResizeIsAskedForAgainAFewTimes)
{
    pipeline.frameArrived(Frame(10), kW, kH);
    ASSERT_TRUE(waitFor([&] { return requests == 1; }));
    pipeline.captureArrived(Frame(10), kW, kH);
    // The view grows; the page does not change, so no screencast frame comes. The browser's
    // first captures still show the old size (the new one is not in force yet).
    pipeline.viewResized();
    ASSERT_TRUE(waitFor([&] { return requests == 2; }));
    pipeline.captureArrived(Frame(10), kW * 2, kH);
    ASSERT_TRUE(waitFor([&] { return requests == 3; })) << "a capture of the old size ends it";
    pipeline.captureArrived({}, kW * 2, kH); // no answer at all: asked again as well
    ASSERT_TRUE(waitFor([&] { return requests == 4; }));
    pipeline.captureArrived(Frame(20, kW * 2, kH), kW * 2, kH);
    ASSERT_TRUE(waitFor([&] { return !painted.empty() && painted.back() == 20; }));

    // A view that never answers with its size is given up after a few more tries.
    pipeline.viewResized();
    for (int i = 0; i <= FramePipeline::kRefusalRetries; ++i) {
        ASSERT_TRUE(waitFor([&] { return requests == 5 + i; }));
        const int before = decodeCount();
        pipeline.captureArrived(Frame(30), kW * 2, kH);
        ASSERT_TRUE(waitFor([&] { return decodes == before + 1; }));
    }
    EXPECT_FALSE(armedAfterLastDecode()) << "still asking after the last try";
    EXPECT_EQ(requestCount(), 5 + FramePipeline::kRefusalRetries);
    EXPECT_EQ(paints(), (std::vector<std::uint8_t>{10, 20}));
}

} // namespace
} // namespace kelra::browser
