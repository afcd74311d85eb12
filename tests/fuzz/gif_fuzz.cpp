// The GIF frame reader: the splash's and the updater's pictures, and whatever file stands in
// their place.

#include "FuzzCheck.h"
#include "kelra/common/GifFrames.h"

#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    kelra::GifInfo info;
    try {
        info = kelra::ReadGifInfo({data, size});
    } catch (const std::runtime_error&) {
        return 0;
    }
    KELRA_FUZZ_CHECK(!info.frames.empty());
    KELRA_FUZZ_CHECK(info.width >= 0 && info.height >= 0);
    for (const auto& frame : info.frames) {
        KELRA_FUZZ_CHECK(frame.left >= 0 && frame.top >= 0 && frame.width >= 0 &&
                         frame.height >= 0);
        KELRA_FUZZ_CHECK(frame.delay >= kelra::kGifShortestDelay);
    }
    return 0;
}
