#include "BridgeFakes.h"

#include <gtest/gtest.h>

namespace kelra {
namespace {

using test::Gate;
using test::ManualUiQueue;
using test::RecordingActions;
using test::Workers;

constexpr const char* kNews = "http://127.0.0.1:8080/";

struct DialogCase
{
    const char* origin;
    const char* message;
    PageCommand command; // what handleDialog reports
    const char* action;  // the one action expected, "" for none
};

class PageBridgeTest : public ::testing::Test
{
protected:
    ManualUiQueue ui;
    Gate gate;
    Workers workers;
    PageHandshake handshake{ui, gate.waitFunction(), workers.spawnFunction()};
    RecordingActions actions;
    PageBridge bridge{kNews, actions, handshake};

    void TearDown() override
    {
        gate.release(100);
        workers.joinAll();
    }
};

TEST_F(PageBridgeTest, CommandsFromTheNewsPage)
{
    const DialogCase cases[] = {
        {kNews, "app.Config", PageCommand::Config, "ShowConfig"},
        {kNews, "app.Minimize", PageCommand::Minimize, "Minimize"},
        {kNews, "app.Close", PageCommand::Close, "CloseLauncher"},
        {kNews, "app.PlayGame", PageCommand::PlayGame, "PlayGame"},
        {kNews, "app.AcceptTerms", PageCommand::AcceptTerms, "AcceptTerms"},
        {kNews, "app.OpenBrowser|https://example.org/a|b", PageCommand::OpenBrowser,
         "OpenWebAddress https://example.org/a|b"},
        {kNews, "app.OpenBrowserNow|http://example.org/", PageCommand::OpenBrowser,
         "OpenWebAddress http://example.org/"},
        // The same site under another path, and the default port spelt out.
        {"http://127.0.0.1:8080/frames/ad.html", "app.PlayGame", PageCommand::PlayGame, "PlayGame"},
        // Near-misses: no action at all.
        {kNews, "app.PlayGame ", PageCommand::None, ""},
        {kNews, "App.PlayGame", PageCommand::None, ""},
        {kNews, "app.Close ", PageCommand::None, ""},
        {kNews, "app.config", PageCommand::None, ""},
        {kNews, "Are you sure?", PageCommand::None, ""},
        {kNews, "app.OpenBrowser", PageCommand::None, ""},
        {kNews, "app.OpenBrowser|", PageCommand::None, ""},
        {kNews, "app.OpenBrowser|file:///etc/passwd", PageCommand::None, ""},
        {kNews, "app.OpenBrowser|/usr/bin/xterm", PageCommand::None, ""},
        {kNews, "app.OpenBrowser|ftp://example.org/", PageCommand::None, ""},
        // Frames and pages of any other origin are ignored, whatever they send.
        {"http://127.0.0.1:9999/", "app.PlayGame", PageCommand::None, ""},
        {"https://127.0.0.1:8080/", "app.PlayGame", PageCommand::None, ""},
        {"http://localhost:8080/", "app.AcceptTerms", PageCommand::None, ""},
        {"http://ads.example/", "app.OpenBrowser|https://example.org/", PageCommand::None, ""},
        {"http://127.0.0.1:8080@evil.example/", "app.Close", PageCommand::None, ""},
        {"about:blank", "app.Config", PageCommand::None, ""},
        {"data:text/html,x", "app.Minimize", PageCommand::None, ""},
        {"", "app.PlayGame", PageCommand::None, ""},
    };
    for (const auto& c : cases) {
        actions.calls.clear();
        EXPECT_EQ(bridge.handleDialog(c.origin, c.message), c.command)
            << c.origin << " \"" << c.message << "\"";
        if (*c.action) {
            EXPECT_EQ(actions.calls, std::vector<std::string>{c.action})
                << c.origin << " \"" << c.message << "\"";
        } else {
            EXPECT_TRUE(actions.calls.empty()) << c.origin << " \"" << c.message << "\"";
        }
    }
    EXPECT_FALSE(handshake.PageReady());
}

TEST_F(PageBridgeTest, LauncherReadMarksThePageReadyOnlyFromItsOwnOrigin)
{
    EXPECT_EQ(bridge.handleDialog("http://127.0.0.1:9999/", "app.LauncherRead"), PageCommand::None);
    EXPECT_FALSE(handshake.PageReady());
    EXPECT_EQ(bridge.handleDialog(kNews, "app.LauncherRead "), PageCommand::None);
    EXPECT_FALSE(handshake.PageReady());

    EXPECT_EQ(bridge.handleDialog(kNews, "app.LauncherRead"), PageCommand::LauncherRead);
    EXPECT_TRUE(handshake.PageReady());
    ASSERT_TRUE(gate.awaitWaiters(1));
    EXPECT_EQ(gate.requested(), std::vector{PageHandshake::kReadyDelay});
    EXPECT_TRUE(actions.calls.empty());
}

TEST_F(PageBridgeTest, EveryCommandRunsOncePerDialog)
{
    for (int i = 0; i < 3; ++i)
        bridge.handleDialog(kNews, "app.PlayGame");
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"PlayGame", "PlayGame", "PlayGame"}));
}

TEST_F(PageBridgeTest, APageAtAnotherOriginIsLoggedOnceNamingBothOrigins)
{
    std::vector<std::string> lines;
    PageBridge logged{kNews, actions, handshake,
                      [&](const std::string& line) { lines.push_back(line); }};
    // Frames of other sites, and texts that are no command, are not the page's fault.
    logged.handleDialog("http://ads.example/", "app.PlayGame", false);
    logged.handleDialog("https://127.0.0.1:8080/", "Olá", true);
    logged.handleDialog(kNews, "app.Minimize", true);
    EXPECT_TRUE(lines.empty());

    // The page itself, redirected from http to https: its commands are refused, and the log
    // says why once, however often the page tries.
    EXPECT_EQ(logged.handleDialog("https://127.0.0.1/news/", "app.LauncherRead", true),
              PageCommand::None);
    EXPECT_EQ(logged.handleDialog("https://127.0.0.1/news/", "app.LauncherRead", true),
              PageCommand::None);
    EXPECT_EQ(logged.handleDialog("http://other.example/", "app.PlayGame", true),
              PageCommand::None);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("https://127.0.0.1:443"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("http://127.0.0.1:8080"), std::string::npos) << lines[0];
    EXPECT_FALSE(handshake.PageReady());
    EXPECT_EQ(actions.calls, std::vector<std::string>{"Minimize"});
}

} // namespace
} // namespace kelra
