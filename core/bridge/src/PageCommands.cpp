/*
 * Recognises the news page's commands in plain text and extracts the address that one of them
 * carries. All the parsing functions share a single matcher, so they cannot disagree about the
 * kind of a message. An address is handed out only after its scheme has been checked, which lets
 * callers take a present address as a web address.
 */
#include "kelra/bridge/PageCommands.h"

#include <cctype>

namespace kelra {

namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        // The cast matters: tolower is undefined for a negative char, which a byte above 127 can
        // be.
        const auto a = std::tolower(static_cast<unsigned char>(text[i]));
        const auto b = std::tolower(static_cast<unsigned char>(prefix[i]));
        if (a != b)
            return false;
    }
    return true;
}

// Tested in the page's table order; the texts differ, so at most one matches.
PageCommand commandOf(std::string_view message)
{
    if (message == kCmdLauncherRead)
        return PageCommand::LauncherRead;
    if (message == kCmdConfig)
        return PageCommand::Config;
    if (message == kCmdMinimize)
        return PageCommand::Minimize;
    if (message == kCmdClose)
        return PageCommand::Close;
    // Compared by prefix because the address follows in the same text; substr shortens itself to a
    // shorter message, which then simply differs.
    if (message.substr(0, kCmdOpenBrowser.size()) == kCmdOpenBrowser)
        return PageCommand::OpenBrowser;
    if (message == kCmdPlayGame)
        return PageCommand::PlayGame;
    if (message == kCmdAcceptTerms)
        return PageCommand::AcceptTerms;
    return PageCommand::None;
}

} // namespace

bool IsWebAddress(std::string_view address)
{
    return StartsWithNoCase(address, "http://") || StartsWithNoCase(address, "https://");
}

PageRequest ReadPageCommand(std::string_view message)
{
    PageRequest request{commandOf(message), std::nullopt};
    if (request.kind != PageCommand::OpenBrowser)
        return request;
    // In "app.OpenBrowser|x" the bar is at 15 and the address is "x", which fails the scheme test
    // and leaves the request without an address. Further bars stay part of the address.
    const auto bar = message.find('|');
    if (bar == std::string_view::npos)
        return request;
    // A bar at the very end is in range here: the rest is empty and is refused by the scheme test.
    const auto address = message.substr(bar + 1);
    if (IsWebAddress(address))
        request.address = std::string(address);
    return request;
}

PageCommand ParsePageCommand(std::string_view message)
{
    return commandOf(message);
}

std::optional<std::string> OpenBrowserAddress(std::string_view message)
{
    return ReadPageCommand(message).address;
}

const char* PageCommandName(PageCommand command)
{
    switch (command) {
    case PageCommand::None:
        return "none";
    case PageCommand::LauncherRead:
        return "LauncherRead";
    case PageCommand::Config:
        return "Config";
    case PageCommand::Minimize:
        return "Minimize";
    case PageCommand::Close:
        return "Close";
    case PageCommand::OpenBrowser:
        return "OpenBrowser";
    case PageCommand::PlayGame:
        return "PlayGame";
    case PageCommand::AcceptTerms:
        return "AcceptTerms";
    }
    // Reached only by a value outside the enumeration, such as a cast integer.
    return "none";
}

} // namespace kelra
