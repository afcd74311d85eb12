#pragma once
// Page to launcher: the message text of every script dialog is a candidate command. Dialogs
// are never shown; commands are carried out only when the dialog comes from the news page's
// own origin.

#include "kelra/bridge/PageCommands.h"
#include "kelra/bridge/PageHandshake.h"

#include <functional>
#include <string>
#include <string_view>

namespace kelra {

// What the launcher window does for each command; called on the user-interface thread
// before the page's dialog call returns.
class BridgeActions
{
public:
    virtual ~BridgeActions() = default;
    virtual void ShowConfig() = 0; // modal: returns when the options dialog is closed
    virtual void Minimize() = 0;
    virtual void CloseLauncher() = 0;
    virtual void OpenWebAddress(const std::string& address) = 0; // http/https only
    virtual void PlayGame() = 0;
    virtual void AcceptTerms() = 0;
};

class PageBridge
{
public:
    // One line for the error log.
    using Log = std::function<void(const std::string& line)>;

    PageBridge(std::string newsPageUrl, BridgeActions& actions, PageHandshake& handshake,
               Log log = {});

    // One script dialog (alert, confirm or prompt: all alike). originUrl is the address of
    // the frame that opened it; fromMainFrame tells that this frame is the page itself.
    // Returns the command carried out, PageCommand::None when the text is no command, comes
    // from another origin or (OpenBrowser) names no web address.
    //
    // A command the page itself sends from another origin than the news page setting's (a
    // redirect from http to https, to another host) is logged once per run, naming both:
    // otherwise the splash would fail without a trace of why.
    PageCommand handleDialog(std::string_view originUrl, std::string_view message,
                             bool fromMainFrame = false);

    // A load of the page or one of its frames ended.
    void loadEnded() { m_handshake.loadEnded(); }

    const std::string& newsPageUrl() const { return m_newsPageUrl; }

private:
    std::string m_newsPageUrl;
    BridgeActions& m_actions;
    PageHandshake& m_handshake;
    Log m_log;
    bool m_originMismatchLogged = false;
};

} // namespace kelra
