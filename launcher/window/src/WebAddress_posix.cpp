#include "kelra/browser/PageUser.h"
#include "kelra/common/ErrorLog.h"
#include "kelra/launcher/WebAddress.h"

namespace kelra::launcher {

bool OpenWebAddress(const std::string& address)
{
    // The page chooses the address, so it is opened as the page's browser runs: as the person
    // who asked for the elevation when the launcher runs as root, never as root itself. The
    // address is one argument of its own: no shell ever sees it, and since callers pass only
    // http(s) addresses it cannot be taken for an option either.
    const auto started = browser::StartAsPageUser("xdg-open", {address});
    if (started == browser::PageStart::NoUser)
        WriteErrorLog("A web address of the page was not opened: the launcher runs as root and "
                      "no user asked for the elevation (PKEXEC_UID, SUDO_UID)");
    return started == browser::PageStart::Started;
}

} // namespace kelra::launcher
