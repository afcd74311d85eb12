#pragma once
// Who the browser runs as. A web engine never runs as the administrator: a launcher that was
// elevated hands the browser back to the person who asked for the elevation, and the browser
// keeps its own sandbox.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kelra::browser {

struct BrowserUser
{
    // The account's numbers as the system counts them (POSIX user and group ids).
    using Id = std::uint32_t;
    bool switchUser = false; // false: the browser runs as this process does
    Id uid = 0;
    Id gid = 0;
    std::vector<Id> groups;
    std::filesystem::path home; // empty when the account has no usable one
};

// This process's own user, unless it runs as root: then the person who asked for the
// elevation (PKEXEC_UID), else the one behind sudo (SUDO_UID), else the account "nobody".
// switchUser stays false with an empty uid only when no such account exists.
BrowserUser ChooseBrowserUser();

// This process's own user (switchUser false), unless it runs as root: then the person who asked
// for the elevation (PKEXEC_UID, else SUDO_UID); nothing when neither names an account other
// than root. No stand-in account: a program that needs the person's session gets none.
std::optional<BrowserUser> InvokingUser();

// The browser's environment: this process's, with the home and user names of `user`
// (homeFallback when the account has no home of its own).
std::vector<std::string> BrowserEnvironment(const BrowserUser& user,
                                            const std::filesystem::path& homeFallback);

} // namespace kelra::browser
