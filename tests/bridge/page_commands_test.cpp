/*
 * Feeds literal page messages to ParsePageCommand and OpenBrowserAddress and compares the results
 * with tables of expected values. Both functions see the same raw text: the first decides which
 * command it is, the second extracts the address that an open-browser message carries. The tables
 * pair accepted texts with near misses, so loosening or tightening the matching shows up as a
 * failing row. The script constant is pinned as well.
 */
#include "kelra/bridge/PageCommands.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace kelra {
namespace {

struct CommandCase
{
    const char* message;
    // PageCommand::None is the expected value for a text that is no command.
    PageCommand expected;
};

TEST(PageCommands, EveryTextAndItsNearMisses)
{
    const CommandCase cases[] = {
        {"app.LauncherRead", PageCommand::LauncherRead},
        {"app.Config", PageCommand::Config},
        {"app.Minimize", PageCommand::Minimize},
        {"app.Close", PageCommand::Close},
        {"app.OpenBrowser|https://example.org/", PageCommand::OpenBrowser},
        {"app.PlayGame", PageCommand::PlayGame},
        {"app.AcceptTerms", PageCommand::AcceptTerms},
        // Trailing or leading blanks, other letter case, prefixes and longer texts.
        {"app.LauncherRead ", PageCommand::None},
        {" app.LauncherRead", PageCommand::None},
        {"App.LauncherRead", PageCommand::None},
        {"app.launcherread", PageCommand::None},
        {"app.Config ", PageCommand::None},
        {"app.config", PageCommand::None},
        {"app.Minimize\n", PageCommand::None},
        {"app.Minimise", PageCommand::None},
        {"app.Close ", PageCommand::None},
        {"app.CloseAll", PageCommand::None},
        {"App.Close", PageCommand::None},
        {"app.PlayGame ", PageCommand::None},
        {"App.PlayGame", PageCommand::None},
        {"app.PlayGam", PageCommand::None},
        {"app.AcceptTerms ", PageCommand::None},
        {"app.acceptterms", PageCommand::None},
        {"", PageCommand::None},
        {"app.", PageCommand::None},
        {"hello", PageCommand::None},
        // OpenBrowser is recognised by its first 15 characters only.
        {"app.OpenBrowser", PageCommand::OpenBrowser},
        {"app.OpenBrowser ", PageCommand::OpenBrowser},
        {"app.OpenBrowserXYZ|https://example.org/", PageCommand::OpenBrowser},
        {"app.OpenBrowse|https://example.org/", PageCommand::None},
        {"App.OpenBrowser|https://example.org/", PageCommand::None},
        {"app.openbrowser|https://example.org/", PageCommand::None},
        {" app.OpenBrowser|https://example.org/", PageCommand::None},
    };
    // The rows share one test, so the failure text quotes the message to show which row broke.
    for (const auto& c : cases) {
        EXPECT_EQ(ParsePageCommand(c.message), c.expected)
            << "message \"" << c.message << "\" gave "
            << PageCommandName(ParsePageCommand(c.message));
    }
}

TEST(PageCommands, TextWithEmbeddedNulIsNoCommand)
{
    using namespace std::string_literals;
    // The s suffix keeps the full length, 11 characters here, with the zero byte as the tenth. As
    // a plain literal the text would end at that byte and read as "app.Close", which is a valid
    // command.
    EXPECT_EQ(ParsePageCommand("app.Close\0x"s), PageCommand::None);
    EXPECT_EQ(ParsePageCommand("app.Close\0"s), PageCommand::None);
}

struct AddressCase
{
    const char* message;
    // std::nullopt means that there is no address to open, which differs from an empty string.
    std::optional<std::string> expected;
};

TEST(PageCommands, OpenBrowserAddress)
{
    const AddressCase cases[] = {
        {"app.OpenBrowser|https://example.org/news", "https://example.org/news"},
        {"app.OpenBrowser|http://example.org/", "http://example.org/"},
        {"app.OpenBrowser|HTTP://Example.org/", "HTTP://Example.org/"},
        {"app.OpenBrowser|hTtPs://example.org/", "hTtPs://example.org/"},
        // Everything after the first bar is the address, bars included.
        {"app.OpenBrowser|https://example.org/?a=1|b=2", "https://example.org/?a=1|b=2"},
        {"app.OpenBrowser||https://example.org/", std::nullopt},
        {"app.OpenBrowserXYZ|https://example.org/", "https://example.org/"},
        // Nothing to open.
        {"app.OpenBrowser", std::nullopt},
        {"app.OpenBrowser|", std::nullopt},
        {"app.OpenBrowser https://example.org/", std::nullopt},
        {"app.OpenBrowser|file:///etc/passwd", std::nullopt},
        {"app.OpenBrowser|/usr/bin/xterm", std::nullopt},
        {"app.OpenBrowser|C:\\Windows\\notepad.exe", std::nullopt},
        {"app.OpenBrowser|ftp://example.org/", std::nullopt},
        {"app.OpenBrowser|javascript:alert(1)", std::nullopt},
        {"app.OpenBrowser|mailto:a@example.org", std::nullopt},
        {"app.OpenBrowser|http:/example.org", std::nullopt},
        {"app.OpenBrowser|httpx://example.org", std::nullopt},
        {"app.OpenBrowser| https://example.org/", std::nullopt},
        {"app.OpenBrowser|-https://example.org/", std::nullopt},
        {"app.PlayGame|https://example.org/", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OpenBrowserAddress(c.message), c.expected) << "message \"" << c.message << "\"";
    }
}

TEST(PageCommands, ShowTermsScriptIsTheFixedText)
{
    // The whole text is compared, so a change to the function name, the empty argument list or the
    // semicolon fails here.
    EXPECT_EQ(kShowTermsScript, "appShowTerms();");
}

} // namespace
} // namespace kelra
