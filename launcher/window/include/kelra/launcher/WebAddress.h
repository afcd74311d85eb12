#pragma once

#include <string>

namespace kelra::launcher {

// Hands a web address to the desktop's default browser (POSIX: "xdg-open <address>" with a
// fixed argument list, no shell, as the user the page's browser runs as: a root launcher opens
// it as the person who asked for the elevation, or not at all, with a line in the error log).
// Returns at once; false when the opener could not start.
bool OpenWebAddress(const std::string& address);

} // namespace kelra::launcher
