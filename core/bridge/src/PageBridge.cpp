#include "kelra/bridge/PageBridge.h"

#include "kelra/bridge/Origin.h"

namespace kelra {

PageBridge::PageBridge(std::string newsPageUrl, BridgeActions& actions, PageHandshake& handshake)
    : m_newsPageUrl(std::move(newsPageUrl)), m_actions(actions), m_handshake(handshake)
{}

PageCommand PageBridge::handleDialog(std::string_view originUrl, std::string_view message)
{
    // A frame of another site inside the news page (an advert, an embedded video) must not
    // be able to start programs or open addresses.
    if (!SameOrigin(originUrl, m_newsPageUrl))
        return PageCommand::None;

    const auto command = ParsePageCommand(message);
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
        if (const auto address = OpenBrowserAddress(message)) {
            m_actions.OpenWebAddress(*address);
        } else {
            return PageCommand::None;
        }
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
