/*
 * Turns the text of a page's script dialog into a call on the launcher. The message is parsed
 * first, then the sender's origin is compared with that of the configured news page, and only a
 * match reaches the switch that calls the handshake or the actions. The returned command is the
 * one carried out; None stands for unknown text, a foreign origin or an unusable address alike.
 */
#include "kelra/bridge/PageBridge.h"

#include "kelra/bridge/Origin.h"

namespace kelra {

namespace {

// "scheme://host:port" of an address, or the address itself (shortened) when it has none.
std::string OriginText(std::string_view url)
{
    if (const auto origin = ParseOrigin(url))
        return origin->scheme + "://" + origin->host + ":" + std::to_string(origin->port);
    constexpr std::size_t kLongest = 120;
    std::string text(url.substr(0, kLongest));
    // An address of 130 characters without an origin is logged as its first 120 and "...".
    if (url.size() > kLongest)
        text += "...";
    return text.empty() ? "(no address)" : text;
}

} // namespace

PageBridge::PageBridge(std::string newsPageUrl, BridgeActions& actions, PageHandshake& handshake,
                       Log log)
    : m_newsPageUrl(std::move(newsPageUrl)), m_actions(actions), m_handshake(handshake),
      m_log(std::move(log))
{}

PageCommand PageBridge::handleDialog(std::string_view originUrl, std::string_view message,
                                     bool fromMainFrame)
{
    const PageRequest request = ReadPageCommand(message);
    const PageCommand command = request.kind;
    // A frame of another site inside the news page (an advert, an embedded video) must not
    // be able to start programs or open addresses.
    if (!SameOrigin(originUrl, m_newsPageUrl)) {
        // Logged at most once per bridge, and only for a known command from the main frame, so
        // embedded frames and ordinary dialogs cannot use up the one line.
        if (fromMainFrame && command != PageCommand::None && !m_originMismatchLogged && m_log) {
            m_originMismatchLogged = true;
            m_log("Page: commands of the news page are ignored: it runs at " +
                  OriginText(originUrl) + ", but the setting names " + OriginText(m_newsPageUrl) +
                  " (a redirect?)");
        }
        return PageCommand::None;
    }

    switch (command) {
    case PageCommand::None:
        break;
    case PageCommand::LauncherRead:
        m_handshake.launcherRead();
        break;
    case PageCommand::Config:
        m_actions.ShowConfig();
        break;
    case PageCommand::Minimize:
        m_actions.Minimize();
        break;
    case PageCommand::Close:
        m_actions.CloseLauncher();
        break;
    case PageCommand::OpenBrowser:
        // The command was recognised but its argument is missing or not a web address, so nothing
        // is opened and the caller sees None.
        if (!request.address)
            return PageCommand::None;
        m_actions.OpenWebAddress(*request.address);
        break;
    case PageCommand::PlayGame:
        m_actions.PlayGame();
        break;
    case PageCommand::AcceptTerms:
        m_actions.AcceptTerms();
        break;
    }
    return command;
}

} // namespace kelra
