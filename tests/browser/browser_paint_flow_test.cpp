// The last change of a burst reaches the window without any input. The browser captures the
// view only while few of its frames wait for an acknowledgement and never captures a
// dropped change again, so a page that changes quickly and then stops must still end with
// its final image painted.
#include "BrowserFixture.h"

#include <algorithm>
#include <array>

namespace kelra::browser::test {
namespace {

// Every animation frame fills the view with noise (slow to encode, so captures pile up);
// then one solid colour, and the page is quiet from then on.
const char* kBurstPage = R"(<!doctype html><html><body style="margin:0;overflow:hidden">
<canvas id=c width=1176 height=671 style="display:block"></canvas>
<script>
var ctx = c.getContext('2d');
var noise = ctx.createImageData(1176, 671);
function burst(frames, colour, token) {
  var n = 0;
  function step() {
    if (n++ < frames) {
      var d = noise.data;
      for (var i = 0; i < d.length; i += 4) {
        var v = (Math.random() * 0x1000000) | 0;
        d[i] = v & 255; d[i + 1] = (v >> 8) & 255; d[i + 2] = v >> 16; d[i + 3] = 255;
      }
      ctx.putImageData(noise, 0, 0);
      requestAnimationFrame(step);
      return;
    }
    ctx.fillStyle = colour;
    ctx.fillRect(0, 0, 1176, 671);
    fetch('/done?' + token);
  }
  requestAnimationFrame(step);
}
</script></body></html>)";

struct BurstCase
{
    const char* name;
    int frames;
    const char* css;
    std::array<std::uint8_t, 4> bgra;
};

bool ShowsOnly(const std::vector<std::uint8_t>& back, std::array<std::uint8_t, 4> colour)
{
    if (back.empty())
        return false;
    for (std::size_t i = 0; i < back.size(); i += 4)
        if (!std::equal(colour.begin(), colour.end(), back.begin() + static_cast<long>(i)))
            return false;
    return true;
}

TEST_F(BrowserTest, AfterABurstOfChangesTheFinalImageIsPaintedWithoutInput)
{
    server.route("/burst.html",
                 kelra::test::HttpResponse::text(kBurstPage).header("Content-Type", "text/html"));
    server.route("/done", kelra::test::HttpResponse::text("ok"));
    startOn("/burst.html");

    // Several bursts: a capture is dropped only when it meets a full window of frames in
    // flight, which a single burst may escape.
    const BurstCase cases[] = {
        {"long burst to red", 90, "#ff0000", {0, 0, 255, 255}},
        {"short burst to green", 8, "#00ff00", {0, 255, 0, 255}},
        {"long burst to blue", 90, "#0000ff", {255, 0, 0, 255}},
        {"burst to white", 40, "#ffffff", {255, 255, 255, 255}},
        {"burst to dark", 40, "#204060", {0x60, 0x40, 0x20, 255}},
        {"two frames to red", 2, "#ff0000", {0, 0, 255, 255}},
        {"burst to grey", 60, "#808080", {0x80, 0x80, 0x80, 255}},
        {"burst to yellow", 60, "#ffff00", {0, 255, 255, 255}},
    };
    std::size_t n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        browser->runScript("burst(" + std::to_string(c.frames) + ", '" + c.css + "', " +
                           std::to_string(n) + ");");
        ASSERT_TRUE(waitRequest("/done", n)) << "the page never finished its burst";
        // Nothing is sent to the browser from here on: no input, no script. The image is
        // owed however long it takes, so the limit only ends a run that lost it: in a sanitizer
        // build each noise frame's message of some megabytes takes seconds to read and decode,
        // and the last image came up to 60 s after the page's last change on a quarter core.
        EXPECT_TRUE(recorder.waitFor([&] {
            int w = 0, h = 0;
            return ShowsOnly(recorder.backBuffer(w, h), c.bgra);
        }, 180s)) << "the window never showed the burst's final image; paints "
                   << recorder.paintCount() << ", first pixel " << [&] {
                          int w = 0, h = 0;
                          auto back = recorder.backBuffer(w, h);
                          return back.size() < 4 ? std::string("none")
                                                 : std::to_string(back[0]) + "," +
                                                       std::to_string(back[1]) + "," +
                                                       std::to_string(back[2]);
                      }();
    }
}

} // namespace
} // namespace kelra::browser::test
