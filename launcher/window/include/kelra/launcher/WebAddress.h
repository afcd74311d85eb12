#pragma once

#include <string>

namespace kelra::launcher {

// Hands a web address to the desktop's default browser (POSIX: "xdg-open <address>" with a
// fixed argument list, no shell). Returns at once; false when the opener could not start.
bool OpenWebAddress(const std::string& address);

} // namespace kelra::launcher
