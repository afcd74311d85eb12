#pragma once
// The commands the news page sends as the message text of a script dialog, and the fixed
// scripts the launcher runs in the page outside the update engine.

#include <optional>
#include <string>
#include <string_view>

namespace kelra {

enum class PageCommand {
    None,
    LauncherRead,
    Config,
    Minimize,
    Close,
    OpenBrowser,
    PlayGame,
    AcceptTerms,
};

inline constexpr std::string_view kCmdLauncherRead = "app.LauncherRead";
inline constexpr std::string_view kCmdConfig = "app.Config";
inline constexpr std::string_view kCmdMinimize = "app.Minimize";
inline constexpr std::string_view kCmdClose = "app.Close";
inline constexpr std::string_view kCmdOpenBrowser = "app.OpenBrowser"; // matched by its 15 chars
inline constexpr std::string_view kCmdPlayGame = "app.PlayGame";
inline constexpr std::string_view kCmdAcceptTerms = "app.AcceptTerms";

inline constexpr std::string_view kShowTermsScript = "appShowTerms();";

// A page's message read once: the command and its argument.
struct PageRequest
{
    PageCommand kind = PageCommand::None;
    // OpenBrowser: everything after the first "|" when it is a web address (see
    // IsWebAddress); nothing for any other text, for a message without "|" or ending in it.
    std::optional<std::string> address;
};

// Exact, case-sensitive comparison of the whole text; "app.OpenBrowser" by its first 15
// characters only. Anything else is PageCommand::None.
PageRequest ReadPageCommand(std::string_view message);

// ReadPageCommand's kind.
PageCommand ParsePageCommand(std::string_view message);

// ReadPageCommand's address.
std::optional<std::string> OpenBrowserAddress(std::string_view message);

// True when the text begins with "http://" or "https://", the scheme in any letter case.
bool IsWebAddress(std::string_view address);

const char* PageCommandName(PageCommand command);

} // namespace kelra
