// The news page's commands (the text of a script dialog) and the origin rule that decides
// whose commands are taken.

#include "FuzzCheck.h"
#include "kelra/bridge/Origin.h"
#include "kelra/bridge/PageCommands.h"

#include <string>

namespace {

using namespace kelra;

// Empty for None, and for OpenBrowser, whose message goes on past the command with an address and
// so has no one full text to compare with.
std::string_view ExactText(PageCommand kind)
{
    switch (kind) {
    case PageCommand::LauncherRead: return kCmdLauncherRead;
    case PageCommand::Config: return kCmdConfig;
    case PageCommand::Minimize: return kCmdMinimize;
    case PageCommand::Close: return kCmdClose;
    case PageCommand::PlayGame: return kCmdPlayGame;
    case PageCommand::AcceptTerms: return kCmdAcceptTerms;
    case PageCommand::OpenBrowser:
    case PageCommand::None: break;
    }
    return {};
}

// The combined reader and the two single ones must give the same answer for one message, so a
// change to how any of them reads has to reach the others.
void CheckCommand(std::string_view message)
{
    const PageRequest request = ReadPageCommand(message);
    KELRA_FUZZ_CHECK(ParsePageCommand(message) == request.kind);
    KELRA_FUZZ_CHECK(OpenBrowserAddress(message) == request.address);
    KELRA_FUZZ_CHECK(PageCommandName(request.kind) != nullptr);
    // Only the opening is compared, since an address may follow. substr stops at the message's
    // end, so a message shorter than the command compares unequal instead of throwing.
    if (request.kind == PageCommand::OpenBrowser)
        KELRA_FUZZ_CHECK(message.substr(0, kCmdOpenBrowser.size()) == kCmdOpenBrowser);
    else if (request.kind != PageCommand::None)
        KELRA_FUZZ_CHECK(message == ExactText(request.kind));
    if (request.address) {
        KELRA_FUZZ_CHECK(request.kind == PageCommand::OpenBrowser);
        KELRA_FUZZ_CHECK(IsWebAddress(*request.address));
        // The address is everything after the first bar, unchanged, so a second bar would belong
        // to the address.
        const auto bar = message.find('|');
        KELRA_FUZZ_CHECK(bar != std::string_view::npos && message.substr(bar + 1) == *request.address);
    }
}

void CheckOrigin(std::string_view url, std::string_view other)
{
    const auto origin = ParseOrigin(url);
    // A URL that has no origin is not even the same origin as itself, so two unreadable URLs can
    // never match each other.
    KELRA_FUZZ_CHECK(SameOrigin(url, url) == origin.has_value());
    if (!origin)
        return;
    KELRA_FUZZ_CHECK(!origin->scheme.empty() && !origin->host.empty());
    KELRA_FUZZ_CHECK(origin->port >= 0 && origin->port <= 65535);
    KELRA_FUZZ_CHECK(origin->host.find_first_of("/?#\\@") == std::string::npos);
    // ASCII capitals must be folded away in both parts, so that origins differing only in case
    // compare equal.
    for (const char c : origin->scheme + origin->host)
        KELRA_FUZZ_CHECK(!(c >= 'A' && c <= 'Z'));
    KELRA_FUZZ_CHECK(SameOrigin(url, other) == SameOrigin(other, url));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text = kelra::fuzz::AsText(data, size);
    CheckCommand(text);
    std::string_view rest = text;
    // TakeField moves rest past the field it returns, which leaves the remainder as the second
    // URL.
    const std::string_view url = kelra::fuzz::TakeField(rest);
    CheckOrigin(url, rest);
    return 0;
}
