#include "BrowserUser.h"

namespace kelra::browser {

// The browser runs as this process does. An elevated launcher gives an elevated browser;
// Edge and Chrome keep their own sandbox for the page's processes either way.
BrowserUser ChooseBrowserUser()
{
    return {};
}

// Empty: the browser inherits this process's environment as it is.
std::vector<std::string> BrowserEnvironment(const BrowserUser&, const std::filesystem::path&)
{
    return {};
}

} // namespace kelra::browser
