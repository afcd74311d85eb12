// The window's input reaching the page: characters, clicks with their modifiers, the wheel.
#include "BrowserFixture.h"

namespace kelra::browser::test {
namespace {

void routeHtml(kelra::test::HttpServer& server, const std::string& path, const std::string& html)
{
    // The type makes the browser build a page from the text and run its scripts instead of showing
    // the source.
    server.route(path, kelra::test::HttpResponse::text(html).header("Content-Type", "text/html"));
}

// Focuses a text field with a click, sends each row's characters through the browser's input calls
// and reads the field's value back from the page.
TEST_F(BrowserTest, TypedCharactersLandInTheTextField)
{
    routeHtml(server, "/type.html",
              "<!doctype html><body style='margin:0'><input id=f "
              "style='position:absolute;left:20px;top:20px;"
              "width:400px;height:30px'></body>");
    server.route("/report", kelra::test::HttpResponse::text("ok"));
    startOn("/type.html");
    // The field starts at 20,20 and is 400 by 30, so 100,35 lies inside it and the click gives it
    // the focus that typed characters need. The press carries the flag of the held button; the
    // release below does not.
    browser->sendMouseClickEvent({100, 35, EVENTFLAG_LEFT_MOUSE_BUTTON}, MouseButtonType::MBT_LEFT,
                                 false, 1);
    browser->sendMouseClickEvent({100, 35, 0}, MouseButtonType::MBT_LEFT, true, 1);

    struct TypeCase
    {
        const char* name;
        std::u32string typed;
        // When null, the row's characters go one by one through sendCharEvent instead.
        const char* asText; // through sendText, as the window hands over what a key typed
        const char* value;
    };
    const TypeCase cases[] = {
        {"ascii", U"Hello, world 123!", nullptr, "Hello, world 123!"},
        {"accented", U"Olá, ação €", nullptr, "Olá, ação €"},
        {"with shift flag", U"ABC", nullptr, "ABC"},
        {"text beyond the basic plane", U"", "a😀bç", "a😀bç"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Setting the value from a script leaves the focus where it is, so no new click is needed
        // between rows.
        browser->runScript("document.getElementById('f').value = '';");
        if (c.asText)
            browser->sendText(c.asText);
        // The shift flag is chosen by comparing the row's name, so renaming that row in the table
        // would silently drop the flag.
        for (char32_t ch : c.typed)
            browser->sendCharEvent(ch, std::string(c.name) == "with shift flag"
                                           ? std::uint32_t{EVENTFLAG_SHIFT_DOWN}
                                           : 0u);
        // The emoji lies above U+FFFF and takes two UTF-16 units in the page, so this comparison
        // also shows that the pair arrived whole.
        EXPECT_EQ(reportOf("document.getElementById('f').value"), c.value);
    }
}

// The first link reports each mouse event as type, button, x, y, shift, ctrl, alt and click count
// joined by colons, and cancels its default action so that the page stays loaded for the next row.
// The second link has no listener and navigates as usual.
const char* kClickPage = R"(<!doctype html><body style="margin:0">
<a id=l href="/clicked" style="position:absolute;left:100px;top:150px;width:300px;height:100px;display:block">link</a>
<a id=go href="/next.html" style="position:absolute;left:100px;top:400px;width:300px;height:50px;display:block">go</a>
<script>
var l = document.getElementById('l');
function rec(e) {
  fetch('/ev?' + encodeURIComponent([e.type, e.button, e.clientX, e.clientY, e.shiftKey, e.ctrlKey, e.altKey, e.detail].join(':')));
}
['mousedown', 'mouseup', 'click', 'auxclick', 'contextmenu'].forEach(function (t) {
  l.addEventListener(t, function (e) { rec(e); e.preventDefault(); });
});
</script></body>)";

// Sends one click per row to the first link and compares the events that the page reports, then
// clicks the second link to see a real navigation.
TEST_F(BrowserTest, ClickOnALinkReachesThePageWithItsCoordinatesAndModifiers)
{
    routeHtml(server, "/click.html", kClickPage);
    routeHtml(server, "/next.html", "next");
    server.route("/ev", kelra::test::HttpResponse::text("ok"));
    startOn("/click.html");

    struct ClickCase
    {
        const char* name;
        int x, y;
        std::uint32_t modifiers;
        MouseButtonType button;
        // The complete set expected for one click, in the text form that the page's rec function
        // builds. Left clicks end in "click", the other buttons in "auxclick", and the right one
        // adds "contextmenu" with a click count of 0.
        std::vector<std::string> events;
    };
    // The link covers x 100 to 399 and y 150 to 249, so 399,249 is its last pixel and 100,150 its
    // first. An offset of one pixel in the coordinates would miss the link in one of these rows.
    const ClickCase cases[] = {
        {"plain left",
         150,
         170,
         0,
         MouseButtonType::MBT_LEFT,
         {"mousedown:0:150:170:false:false:false:1", "mouseup:0:150:170:false:false:false:1",
          "click:0:150:170:false:false:false:1"}},
        {"shift at the corner",
         399,
         249,
         EVENTFLAG_SHIFT_DOWN,
         MouseButtonType::MBT_LEFT,
         {"mousedown:0:399:249:true:false:false:1", "mouseup:0:399:249:true:false:false:1",
          "click:0:399:249:true:false:false:1"}},
        {"control and alt",
         100,
         150,
         EVENTFLAG_CONTROL_DOWN | EVENTFLAG_ALT_DOWN,
         MouseButtonType::MBT_LEFT,
         {"mousedown:0:100:150:false:true:true:1", "mouseup:0:100:150:false:true:true:1",
          "click:0:100:150:false:true:true:1"}},
        {"right",
         200,
         200,
         0,
         MouseButtonType::MBT_RIGHT,
         {"mousedown:2:200:200:false:false:false:1", "contextmenu:2:200:200:false:false:false:0",
          "mouseup:2:200:200:false:false:false:1", "auxclick:2:200:200:false:false:false:1"}},
        {"middle",
         250,
         220,
         0,
         MouseButtonType::MBT_MIDDLE,
         {"mousedown:1:250:220:false:false:false:1", "mouseup:1:250:220:false:false:false:1",
          "auxclick:1:250:220:false:false:false:1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the events of the previous row would count towards the number waited for
        // below.
        server.clearRequests();
        // Flag of the pressed button, added to the press alone: by the release the button is no
        // longer held, while the row's modifier keys stay set throughout.
        std::uint32_t held = c.button == MouseButtonType::MBT_LEFT ? EVENTFLAG_LEFT_MOUSE_BUTTON
                             : c.button == MouseButtonType::MBT_RIGHT
                                 ? EVENTFLAG_RIGHT_MOUSE_BUTTON
                                 : EVENTFLAG_MIDDLE_MOUSE_BUTTON;
        browser->sendMouseMoveEvent({c.x, c.y, c.modifiers}, false);
        browser->sendMouseClickEvent({c.x, c.y, c.modifiers | held}, c.button, false, 1);
        browser->sendMouseClickEvent({c.x, c.y, c.modifiers}, c.button, true, 1);
        // Waits for as many requests as there are expected events; fewer within the timeout ends
        // the test here.
        ASSERT_TRUE(waitRequest("/ev", c.events.size()));
        // Each event is its own request; they may arrive in any order.
        std::vector<std::string> got;
        for (const auto& r : server.requestsFor("/ev"))
            got.push_back(UrlDecode(r.target.substr(r.target.find('?') + 1)));
        std::sort(got.begin(), got.end());
        auto expected = c.events;
        // With both lists sorted, a missing, altered or repeated event still shows, but the order
        // of arrival does not matter.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(got, expected);
    }

    // A plain click on a link that the page does not hold back follows it.
    int loadsBefore = recorder.mainLoadEnds();
    // The second link covers x 100 to 399 and y 400 to 449, so 200,420 hits it.
    browser->sendMouseClickEvent({200, 420, EVENTFLAG_LEFT_MOUSE_BUTTON}, MouseButtonType::MBT_LEFT,
                                 false, 1);
    browser->sendMouseClickEvent({200, 420, 0}, MouseButtonType::MBT_LEFT, true, 1);
    EXPECT_TRUE(waitRequest("/next.html"));
    // Compared with the earlier count because the first page's load has already raised it above
    // zero.
    EXPECT_TRUE(recorder.waitFor([&] { return recorder.mainLoadEnds() > loadsBefore; }));
}

// Sends wheel deltas and checks two results for each: the signs in the page's own wheel event and
// the direction in which the page then scrolls. The content is 6000 pixels each way, far larger
// than the default view, so both axes have room to move.
TEST_F(BrowserTest, WheelDeltasScrollThePage)
{
    routeHtml(
        server, "/wheel.html",
        "<!doctype html><body style='margin:0'><div style='width:6000px;height:6000px;"
        "background:linear-gradient(45deg,#fff,#00f)'></div><script>"
        "addEventListener('wheel', function (e) { fetch('/wheel?' + e.deltaX + ':' + e.deltaY); });"
        "</script></body>");
    server.route("/wheel", kelra::test::HttpResponse::text("ok"));
    server.route("/report", kelra::test::HttpResponse::text("ok"));
    startOn("/wheel.html");

    struct WheelCase
    {
        const char* name;
        int dx, dy;
        // The page's signs are the opposite of those sent: a dy of -120 arrives as a positive
        // deltaY. Sizes are not compared.
        const char* pageDelta; // the page's wheel event: deltaX:deltaY signs
        const char* axis;      // scrollX or scrollY
        int direction;         // +1: grows, -1: shrinks
    };
    // The order matters, since the scroll position carries over between rows. The first two rows
    // move down and so give the third room to scroll up; at the top it could not move.
    const WheelCase cases[] = {
        {"one notch towards the player scrolls down", 0, -120, "0:+", "scrollY", +1},
        {"further down", 0, -240, "0:+", "scrollY", +1},
        {"one notch away scrolls up", 0, 120, "0:-", "scrollY", -1},
        {"sideways right", -120, 0, "+:0", "scrollX", +1},
    };
    // Reduces a number to its sign, so "-53.5" becomes "-" and both "0" and "-0" become "0". Text
    // that is not a number makes std::stod throw.
    auto sign = [](const std::string& v) {
        double d = std::stod(v);
        return d > 0 ? std::string("+") : d < 0 ? std::string("-") : std::string("0");
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rounded in the page because scroll positions can be fractional. This is the position
        // that the later polls are measured against.
        int start = std::stoi(reportOf(std::string("Math.round(") + c.axis + ")"));
        // Taken before the event is sent, so that the wait below picks this row's wheel request
        // and not an earlier one.
        std::size_t wheels = server.requestsFor("/wheel").size();
        browser->sendMouseWheelEvent({500, 300, 0}, c.dx, c.dy);
        auto delta = waitRequest("/wheel", wheels + 1);
        // Must come before the uses of delta below, which would dereference an empty optional
        // after a timeout.
        ASSERT_TRUE(delta);
        auto colon = delta->find(':');
        EXPECT_EQ(sign(delta->substr(0, colon)) + ":" + sign(delta->substr(colon + 1)),
                  c.pageDelta);
        // Scrolling may be animated: wait for it to move the right way.
        bool moved = recorder.waitFor([&] {
            // Each poll is a full round trip through the page and the server, so the position is
            // read afresh every time.
            int now = std::stoi(reportOf(std::string("Math.round(") + c.axis + ")"));
            return c.direction > 0 ? now > start : now < start;
        });
        EXPECT_TRUE(moved) << c.axis << " stayed at " << start;
    }
}

} // namespace
} // namespace kelra::browser::test
