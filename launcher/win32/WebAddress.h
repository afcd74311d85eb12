#pragma once
// Opening an address the news page chose. The launcher runs as administrator (its manifest
// asks for it), and any script at the page's origin picks the address: a program the shell
// starts for it must not inherit those rights. It is handed to the desktop's shell (explorer,
// which runs with the player's ordinary rights), never opened from the launcher's own process
// while it is an administrator.

#include <string>

namespace kelra::launcher {

enum class WebAddressOpen
{
    Opened,        // by the shell, with the player's ordinary rights
    NotOpened,     // the desktop's shell could not be asked; the error log says so
};

// address: an http(s) address (the page bridge passes nothing else).
WebAddressOpen OpenWebAddress(const std::string& address);

} // namespace kelra::launcher
