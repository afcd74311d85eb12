// The version check on play.
#include "UpdateFakes.h"
#include "kelra/common/ServerLists.h"
#include "kelra/core/update/VersionCheck.h"

#include <gtest/gtest.h>

using namespace kelra;
using namespace kelra::test;

namespace {

const std::string kUrl = std::string("http://update.test") + kListFolder + "last_version.ini";

// The second value is what the first test expects back as the ?v= query of the request.
update::ListRequestSettings settings()
{
    return {"http://update.test", "01012027000000", true};
}

} // namespace

TEST(VersionCheck, OnlyANewerServerVersionTurnsTheTaskbarToError)
{
    struct Case
    {
        std::optional<std::string> body; // nullopt: the request fails
        bool warned;
    };
    // The check is built with version 2001, so 2002 warns while 2001 and 2000 do not. 2002a must
    // not warn either, although it begins with a higher number, nor may a value too long for an
    // integer.
    const Case cases[] = {
        {"Version=2002", true},  {"V=2002\r\n", true},     {"Version=2001", false},
        {"Version=2000", false}, {"version=9999", false}, // not "V": the value is 0
        {"Version=", false},     {"Version=2002a", false}, {"Version=99999999999999999999", false},
        {std::nullopt, false},
    };
    for (const auto& c : cases) {
        FakeHttp http;
        FakeTaskbar taskbar;
        if (c.body)
            http.answer(kUrl, *c.body);
        // Built anew for each case, since a warning already shown would stop the next request.
        update::VersionCheck check(http, taskbar, settings(), 2001);
        check.CheckLastVersion();
        EXPECT_EQ(check.VersionWarningShown(), c.warned) << c.body.value_or("(fails)");
        EXPECT_FALSE(check.VersionCheckBusy());
        // The whole list is compared, so the full progress must come before the state and no
        // further call may follow.
        if (c.warned)
            EXPECT_EQ(taskbar.calls, (std::vector<std::string>{"progress 100/100", "state 3"}));
        else
            EXPECT_TRUE(taskbar.calls.empty()) << c.body.value_or("(fails)");
        // Fatal on a mismatch, because the next line reads the first entry.
        ASSERT_EQ(http.requests.size(), 1u);
        EXPECT_EQ(http.requests[0].url, kUrl + "?v=01012027000000");
    }
}

TEST(VersionCheck, OnceWarnedTheServerIsNotAskedAgain)
{
    FakeHttp http;
    FakeTaskbar taskbar;
    http.answer(kUrl, "Version=3000");
    update::VersionCheck check(http, taskbar, settings(), 2001);
    check.CheckLastVersion();
    check.CheckLastVersion();
    EXPECT_EQ(http.requests.size(), 1u);
    // Both calls come from the first check; the second adds none.
    EXPECT_EQ(taskbar.calls.size(), 2u);
}

TEST(VersionCheck, TwoChecksNeverRunAtOnce)
{
    // The server answers the first check only after a second one was attempted meanwhile.
    struct SlowHttp : FakeHttp
    {
        update::VersionCheck* check = nullptr;
        int nested = 0;
        std::string fetchText(const std::string& url, const HttpHeaders& headers) override
        {
            // The counter lets only the first fetch call back in. If the busy guard failed, the
            // nested check would fetch once and return, so the test would end with two requests
            // instead of recursing without end.
            if (check && nested++ == 0) {
                EXPECT_TRUE(check->VersionCheckBusy());
                check->CheckLastVersion(); // returns at once: busy
            }
            return FakeHttp::fetchText(url, headers);
        }
    } http;
    FakeTaskbar taskbar;
    http.answer(kUrl, "Version=1");
    update::VersionCheck check(http, taskbar, settings(), 2001);
    // Set after construction, since the check itself takes the server as an argument.
    http.check = &check;
    check.CheckLastVersion();
    EXPECT_EQ(http.requests.size(), 1u);
    EXPECT_FALSE(check.VersionCheckBusy());
}
