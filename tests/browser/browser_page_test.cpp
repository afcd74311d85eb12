// What the page tells the window: dialogs with their origin, load ends, paints with their
// changed rectangles, cursors; and scripts from many threads arriving in order.
#include "BrowserFixture.h"

#include <algorithm>
#include <atomic>
#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

namespace kelra::browser::test {
namespace {

using ::testing::HasSubstr;

// Each test registers its pages on an HTTP server, opens one with startOn and drives the browser
// with scripts, mouse moves or a resize. Results come back two ways: the recorder keeps what the
// browser reported to the window, and requests the page sends to the server show what the page
// itself saw. Both arrive asynchronously, so a test waits for a condition before it asserts, and
// takes any count it compares with before it sends the script. In the dialog page setTimeout lets
// the injected script return before the dialog blocks the page.
const char* kDialogPage = R"(<!doctype html><html><body><script>
function openDialog(kind, message, def) {
  setTimeout(function () {
    var r;
    if (kind === 'alert') r = alert(message);
    else if (kind === 'confirm') r = confirm(message);
    else r = prompt(message, def);
    fetch('/after?' + encodeURIComponent(kind + ':' + String(r)));
  }, 0);
}
</script></body></html>)";

// One dialog seen from both ends: what the script opens, what the handler must receive, how the
// test answers and what the page reports afterwards. pageSees is the kind, a colon and String(r),
// so an alert, which returns nothing, gives alert:undefined and a cancelled prompt gives
// prompt:null.
struct DialogCase
{
    const char* name;
    const char* kind;
    JsDialogType type;
    const char* message;
    const char* defaultPrompt;
    bool answer; // false: the answer object is dropped unanswered
    bool accept;
    const char* input;
    const char* pageSees;
};

class DialogTest : public BrowserTest
{
};

TEST_F(DialogTest, TextsArriveWithOriginAndThePageWaitsForTheAnswer)
{
    // The messages carry quotes, accented letters, pipes and a URL, and must reach the handler
    // unchanged. The last case expects the page to see the same confirm:false as an explicit
    // refusal.
    const DialogCase cases[] = {
        {"alert", "alert", JsDialogType::JSDIALOGTYPE_ALERT, "app.LauncherRead", "", true, true, "",
         "alert:undefined"},
        {"confirm accepted", "confirm", JsDialogType::JSDIALOGTYPE_CONFIRM, "Olá \"mundo\" | ção",
         "", true, true, "", "confirm:true"},
        {"confirm refused", "confirm", JsDialogType::JSDIALOGTYPE_CONFIRM, "app.PlayGame", "", true,
         false, "", "confirm:false"},
        {"prompt answered", "prompt", JsDialogType::JSDIALOGTYPE_PROMPT,
         "app.OpenBrowser|http://a/|b", "padrão", true, true, "typed text", "prompt:typed text"},
        {"prompt cancelled", "prompt", JsDialogType::JSDIALOGTYPE_PROMPT, "app.Config", "x", true,
         false, "", "prompt:null"},
        {"answer dropped", "confirm", JsDialogType::JSDIALOGTYPE_CONFIRM, "dropped", "", false,
         false, "", "confirm:false"},
    };
    server.route("/dialogs.html",
                 kelra::test::HttpResponse::text(kDialogPage).header("Content-Type", "text/html"));
    // What reaches the server before the test answers the dialog: the page went on without
    // its answer. Each request is judged as it arrives, so nothing has to be waited for in vain.
    std::atomic<bool> answered{false};
    // Counts requests that arrived while answered was still false. Both routes share the handler,
    // so it catches the page's own code going on as well as the script sent during the dialog.
    std::atomic<int> early{0};
    const auto judged = [&](const kelra::test::RecordedRequest&) {
        early += answered ? 0 : 1;
        return kelra::test::HttpResponse::text("ok");
    };
    server.route("/after", judged);
    server.route("/during", judged);
    startOn("/dialogs.html");

    std::size_t n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Counts cases from 1. Each case causes one request to /after and one to /during, so the
        // nth request on either path belongs to the nth case.
        ++n;
        // Three plain strings make a JSON array, and dump() turns each into a quoted, escaped
        // literal that JavaScript reads as well. The quotes in the second message would otherwise
        // end the script's string early.
        nlohmann::json args = {c.kind, c.message, c.defaultPrompt};
        // The case before left this true. It must be false again before the script goes out, or a
        // page that does not wait would go uncounted.
        answered = false;
        browser->runScript("openDialog(" + args[0].dump() + ", " + args[1].dump() + ", " +
                           args[2].dump() + ");");
        auto dialog = recorder.waitDialog();
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->dialog.kind, c.type);
        EXPECT_EQ(dialog->dialog.message, c.message);
        EXPECT_EQ(dialog->dialog.originUrl, server.url("/dialogs.html"));
        EXPECT_TRUE(dialog->dialog.isMainFrame);
        if (c.type == JsDialogType::JSDIALOGTYPE_PROMPT) {
            EXPECT_EQ(dialog->dialog.defaultPromptText, c.defaultPrompt);
        }

        // While the dialog waits, the page runs nothing: neither its own code after the
        // call nor a script sent now.
        browser->runScript("fetch('/during');");

        // Set before the answer is given: the page may send /after at once, and a request that
        // overtook this line would count as early.
        answered = true;
        // Dropping the record destroys the answer object in it without a call to answer(); the
        // page must be released all the same.
        if (c.answer)
            dialog->answer.answer(c.accept, c.input);
        else
            dialog.reset();
        auto after = waitRequest("/after", n);
        ASSERT_TRUE(after);
        EXPECT_EQ(*after, c.pageSees);
        EXPECT_TRUE(waitRequest("/during", n));
        // exchange reads the count and clears it, so early requests in one case are not charged to
        // the next.
        EXPECT_EQ(early.exchange(0), 0) << "the page went on before the answer";
    }
}

// The frame comes from a second server, so its URL differs from the outer page's and a dialog that
// named the main frame's address would fail the comparison.
TEST_F(DialogTest, OriginIsTheFrameThatOpenedTheDialog)
{
    kelra::test::HttpServer other;
    other.route("/frame.html",
                kelra::test::HttpResponse::text(
                    "<script>addEventListener('load', function () { setTimeout(function () { "
                    "alert('from frame'); }, 0); });</script>")
                    .header("Content-Type", "text/html"));
    server.route("/outer.html", kelra::test::HttpResponse::text(
                                    "<iframe src='" + other.url("/frame.html") + "'></iframe>")
                                    .header("Content-Type", "text/html"));
    startOn("/outer.html");
    auto dialog = recorder.waitDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->dialog.message, "from frame");
    EXPECT_EQ(dialog->dialog.originUrl, other.url("/frame.html"));
    EXPECT_FALSE(dialog->dialog.isMainFrame);
    dialog->answer.answer(true);
}

TEST_F(BrowserTest, LoadEndsNameTheMainFrameAndSubFramesWithTheirStatus)
{
    server.route("/main.html",
                 kelra::test::HttpResponse::text(
                     "<iframe src='/sub.html'></iframe><iframe src='/gone.html'></iframe>")
                     .header("Content-Type", "text/html"));
    server.route("/sub.html",
                 kelra::test::HttpResponse::text("sub").header("Content-Type", "text/html"));
    startOn("/main.html");
    // Waits for both sub-frames. /gone.html has no route on purpose: its load must end with a
    // record too, not only the load that succeeds.
    ASSERT_TRUE(recorder.waitFor([&] {
        auto loads = recorder.loads();
        return std::count_if(loads.begin(), loads.end(),
                             [](const LoadRecord& l) { return !l.isMain; }) >= 2;
    }));
    auto loads = recorder.loads();
    auto main =
        std::find_if(loads.begin(), loads.end(), [](const LoadRecord& l) { return l.isMain; });
    ASSERT_NE(main, loads.end());
    EXPECT_EQ(main->httpStatus, 200);
    std::vector<int> subStatus;
    for (const auto& l : loads)
        if (!l.isMain) {
            EXPECT_NE(l.frameId, main->frameId);
            subStatus.push_back(l.httpStatus);
        }
    // The two frames load independently and either may end first, so the statuses are sorted
    // before the comparison: 200 for /sub.html and 404 for /gone.html.
    std::sort(subStatus.begin(), subStatus.end());
    EXPECT_EQ(subStatus, (std::vector<int>{200, 404}));

    // A navigation of the page itself ends with a new main-frame load end.
    int before = recorder.mainLoadEnds();
    // The same address was a sub-frame's before; loaded by the page itself it must count as a
    // main-frame load end.
    browser->runScript("location.href = '/sub.html';");
    EXPECT_TRUE(recorder.waitFor([&] { return recorder.mainLoadEnds() > before; }));
}

TEST_F(BrowserTest, ScriptsFromManyThreadsRunInTheOrderSent)
{
    server.route("/log.html", kelra::test::HttpResponse::text("<script>window.log = [];</script>")
                                  .header("Content-Type", "text/html"));
    server.route("/report", kelra::test::HttpResponse::text("ok"));
    startOn("/log.html");

    constexpr int kThreads = 4;
    constexpr int kEach = 60;
    std::mutex order;
    // The threads append under the lock; after the joins the test reads it without one.
    std::vector<std::string> sent;
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Holds every thread until all are created, so that their calls interleave instead of
            // the first thread finishing its 60 before the last one starts.
            while (!go)
                std::this_thread::yield();
            for (int i = 0; i < kEach; ++i) {
                std::string item = std::to_string(t) + "." + std::to_string(i);
                std::lock_guard lock(order); // fixes the order of the calls, not of the page
                sent.push_back(item);
                browser->runScript("log.push('" + item + "');");
            }
        });
    go = true;
    for (auto& t : threads)
        t.join();
    // Builds the same comma-separated text as log.join(',') gives in the page, for example
    // 0.0,2.0,0.1, so one comparison shows a lost, doubled or reordered script among the 240.
    std::string expected;
    for (const auto& item : sent)
        expected += (expected.empty() ? "" : ",") + item;
    EXPECT_EQ(reportOf("log.join(',')"), expected);
}

// An area of the view in pixels, with x + w and y + h as the first column and row outside it.
// contains() accepts shared edges: for the box 300,200 150x90 a dirty rectangle may end at 450,
// not at 451.
struct Box
{
    int x, y, w, h;
    bool contains(const Rect& r) const
    {
        return r.x >= x && r.y >= y && r.x + r.width <= x + w && r.y + r.height <= y + h;
    }
};

// No margin and an absolutely placed box: the CSS numbers are view coordinates, and changing the
// box moves nothing else on the page.
const char* kPaintPage = R"(<!doctype html><html><body style="margin:0;background:#204060">
<div id=box style="position:absolute;left:300px;top:200px;width:150px;height:90px;background:#ff0000"></div>
</body></html>)";

// Reads one pixel from rows stored without padding, four bytes each in the order blue, green, red,
// alpha. The caller must have checked that x and y lie inside the image.
std::array<std::uint8_t, 4> pixelAt(const std::vector<std::uint8_t>& bgra, int width, int x, int y)
{
    // For 310,210 in a view 1176 wide this is (210 * 1176 + 310) * 4 = 989080.
    std::size_t o = (static_cast<std::size_t>(y) * width + x) * 4;
    return {bgra[o], bgra[o + 1], bgra[o + 2], bgra[o + 3]};
}

TEST_F(BrowserTest, PaintsHaveTheViewSizeAndDirtyRectanglesCoverExactlyTheChange)
{
    server.route("/paint.html",
                 kelra::test::HttpResponse::text(kPaintPage).header("Content-Type", "text/html"));
    startOn("/paint.html");
    const std::array<std::uint8_t, 4> red{0, 0, 255, 255}, green{0, 255, 0, 255},
        blue{255, 0, 0, 255};
    // backBuffer fills w and h. They are tested before pixelAt runs, so an empty buffer or one
    // smaller than the probe gives false instead of a read past the end.
    auto backShows = [&](int x, int y, std::array<std::uint8_t, 4> colour) {
        int w = 0, h = 0;
        auto back = recorder.backBuffer(w, h);
        return w > x && h > y && pixelAt(back, w, x, y) == colour;
    };
    ASSERT_TRUE(recorder.waitFor([&] { return backShows(310, 210, red); }));
    {
        auto paints = recorder.paints();
        for (const auto& p : paints) {
            EXPECT_EQ(p.width, 1176);
            EXPECT_EQ(p.height, 671);
        }
        EXPECT_EQ(paints.front().dirty, (std::vector<Rect>{{0, 0, 1176, 671}}))
            << "the first paint names the whole view";
    }

    // One step of the sequence. The two lists bound the dirty rectangles from both sides: allowed
    // fails when too much is named, covered when too little is.
    struct Change
    {
        const char* name;
        const char* script;
        int probeX, probeY;
        std::array<std::uint8_t, 4> colour;
        std::vector<Box> allowed; // every dirty rectangle lies inside one of these
        std::vector<Box> covered; // and together they cover these whole
    };
    // The order matters, since each change starts from the box the one before left. That is why
    // the last two also list the old place: pixels the box uncovers have changed as much as those
    // it now covers.
    const Change changes[] = {
        {"recolour",
         "box.style.background = '#00ff00';",
         310,
         210,
         green,
         {{300, 200, 150, 90}},
         {{300, 200, 150, 90}}},
        {"move far",
         "box.style.left = '900px'; box.style.top = '500px';",
         910,
         510,
         green,
         {{300, 200, 150, 90}, {900, 500, 150, 90}},
         {{300, 200, 150, 90}, {900, 500, 150, 90}}},
        // Crosses tile edges (64-pixel tiles) in both directions.
        {"small across tiles",
         "box.style.left = '60px'; box.style.top = '60px'; box.style.width = '10px'; "
         "box.style.height = '10px'; box.style.background = '#0000ff';",
         65,
         65,
         blue,
         {{60, 60, 10, 10}, {900, 500, 150, 90}},
         {{60, 60, 10, 10}, {900, 500, 150, 90}}},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        // Paints from this index on are put down to the change, so it is taken before the script
        // is sent.
        std::size_t before = recorder.paintCount();
        browser->runScript(std::string("var box = document.getElementById('box'); ") + c.script);
        ASSERT_TRUE(recorder.waitFor([&] { return backShows(c.probeX, c.probeY, c.colour); }));
        auto paints = recorder.paints();
        // One byte per view pixel, set when some dirty rectangle since the script names it.
        // Overlapping rectangles and a change spread over several paints therefore add up
        // correctly.
        std::vector<std::uint8_t> seen(1176 * 671, 0);
        for (std::size_t i = before; i < paints.size(); ++i) {
            EXPECT_EQ(paints[i].width, 1176);
            EXPECT_EQ(paints[i].height, 671);
            for (const Rect& r : paints[i].dirty) {
                // A rectangle must fit in a single box. One rectangle round both places of the far
                // move, 300,200 750x390, would fail although it covers the change.
                EXPECT_TRUE(std::any_of(c.allowed.begin(), c.allowed.end(),
                                        [&](const Box& b) { return b.contains(r); }))
                    << "dirty " << r.x << "," << r.y << " " << r.width << "x" << r.height
                    << " outside the change";
                for (int y = r.y; y < r.y + r.height; ++y)
                    for (int x = r.x; x < r.x + r.width; ++x)
                        seen[static_cast<std::size_t>(y) * 1176 + x] = 1;
            }
        }
        for (const Box& b : c.covered) {
            long missing = 0;
            for (int y = b.y; y < b.y + b.h; ++y)
                for (int x = b.x; x < b.x + b.w; ++x)
                    missing += seen[static_cast<std::size_t>(y) * 1176 + x] ? 0 : 1;
            EXPECT_EQ(missing, 0) << "changed pixels not named dirty in " << b.x << "," << b.y;
        }
        // The window's copy, built from dirty rectangles only, is the browser's image.
        int w = 0, h = 0;
        auto back = recorder.backBuffer(w, h);
        // Compares every byte. A changed pixel that no dirty rectangle named would still hold its
        // old colour in the copy.
        EXPECT_TRUE(back == recorder.paints().back().pixels);
    }

    // A new view size: frames of that size, the first naming the whole view.
    std::size_t before = recorder.paintCount();
    browser->wasResized(800, 500);
    // Looks at the newest paint only, because frames of the old size may still arrive after the
    // resize.
    ASSERT_TRUE(recorder.waitFor([&] {
        auto paints = recorder.paints();
        return paints.size() > before && paints.back().width == 800 && paints.back().height == 500;
    }));
    auto paints = recorder.paints();
    // Skips such late frames and finds the first 800 wide. The wait above has shown that there is
    // one, so the iterator can be dereferenced.
    auto first = std::find_if(paints.begin() + static_cast<long>(before), paints.end(),
                              [](const PaintRecord& p) { return p.width == 800; });
    EXPECT_EQ(first->dirty, (std::vector<Rect>{{0, 0, 800, 500}}));
    int w = 0, h = 0;
    auto back = recorder.backBuffer(w, h);
    EXPECT_TRUE(back == paints.back().pixels);
}

// Boxes 100 pixels wide start every 110 pixels; border-box keeps the text field, which has a
// border and padding, to the same size. nothing.png has no route, so the engine has to fall back
// to the move cursor.
const char* kCursorPage = R"(<!doctype html><html><body style="margin:0">
<style>.c { position:absolute; box-sizing:border-box; top:0; width:100px; height:100px; }</style>
<div class=c style="left:0; cursor:pointer"></div>
<a class=c style="left:110px; display:block" href="#">link</a>
<div class=c style="left:220px; cursor:crosshair"></div>
<div class=c style="left:330px; cursor:ew-resize"></div>
<div class=c style="left:440px; cursor:not-allowed"></div>
<div class=c style="left:550px; cursor:none"></div>
<div class=c style="left:660px; cursor:url(nothing.png), move"></div>
<input class=c style="left:770px">
<p style="position:absolute; left:0; top:200px; margin:0; font-size:40px">Some plain words</p>
</body></html>)";

TEST_F(BrowserTest, CursorUnderThePointerArrivesAsTheEngineType)
{
    struct CursorCase
    {
        const char* name;
        int x, y;
        CursorType expected;
    };
    // The points follow from the page's layout: the crosshair box starts at 220, so x 270 is its
    // middle. The link is probed near its top left, at 130,10, and the paragraph at 40,220, inside
    // its first letters.
    const CursorCase cases[] = {
        {"cursor: pointer", 50, 50, CursorType::CT_HAND},
        {"link", 130, 10, CursorType::CT_HAND},
        {"crosshair", 270, 50, CursorType::CT_CROSS},
        {"ew-resize", 380, 50, CursorType::CT_EASTWESTRESIZE},
        {"not-allowed", 490, 50, CursorType::CT_NOTALLOWED},
        {"none", 600, 50, CursorType::CT_NONE},
        {"picture with fallback", 710, 50, CursorType::CT_MOVE},
        {"text field", 800, 10, CursorType::CT_IBEAM},
        {"plain text", 40, 220, CursorType::CT_IBEAM},
    };
    server.route("/cursor.html",
                 kelra::test::HttpResponse::text(kCursorPage).header("Content-Type", "text/html"));
    startOn("/cursor.html");
    auto lastIs = [&](CursorType t) {
        auto c = recorder.cursors();
        return !c.empty() && c.back() == t;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // From empty page background (an arrow) onto the element.
        browser->sendMouseMoveEvent({600, 500, 0}, false);
        // Waiting for the arrow is what makes each case count. The first two both expect CT_HAND
        // and the last two CT_IBEAM, so without it the second of each pair would pass on the
        // cursor left by the first.
        ASSERT_TRUE(recorder.waitFor([&] { return lastIs(CursorType::CT_POINTER); }));
        browser->sendMouseMoveEvent({c.x, c.y, 0}, false);
        EXPECT_TRUE(recorder.waitFor([&] { return lastIs(c.expected); }))
            << "last cursor "
            << (recorder.cursors().empty() ? -1 : static_cast<int>(recorder.cursors().back()));
    }
}

} // namespace
} // namespace kelra::browser::test
