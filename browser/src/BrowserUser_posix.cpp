/*
 * Picks the account for the browser and builds its environment. A process that is not root gets
 * the default BrowserUser, with switchUser false. For root, the ids in the environment are parsed
 * and looked up, and fromAccount turns the account found into a BrowserUser. BrowserEnvironment
 * later relies on switchUser to decide whether the user's variables are replaced.
 */
#include "BrowserUser.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <type_traits>
#include <unistd.h>

extern char** environ;

namespace kelra::browser {

static_assert(std::is_same_v<BrowserUser::Id, uid_t> && std::is_same_v<BrowserUser::Id, gid_t>,
              "getgrouplist and setgroups take the ids as they are stored");

namespace {

bool parseUid(const char* text, uid_t& uid)
{
    if (!text || !*text)
        return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text, &end, 10);
    // Takes "1000" but refuses "0" (root), "1000x" and values above the limit. "-1" is refused as
    // well, because strtoul wraps it to a huge number.
    if (errno != 0 || *end != '\0' || value == 0 || value > 0x7FFFFFFFul)
        return false;
    uid = static_cast<uid_t>(value);
    return true;
}

// Refuses a missing account and root, leaving user untouched, so the caller can try the next
// candidate with the same object.
bool fromAccount(const passwd* account, BrowserUser& user)
{
    if (!account || account->pw_uid == 0)
        return false;
    user.switchUser = true;
    user.uid = account->pw_uid;
    user.gid = account->pw_gid;
    int count = 32;
    user.groups.resize(static_cast<std::size_t>(count));
    // When the array is too small, count is set to the number needed: with 40 groups the first
    // call fails, the array grows to 40 and the second call fills it. Fewer than 32 are trimmed
    // below.
    if (getgrouplist(account->pw_name, account->pw_gid, user.groups.data(), &count) < 0) {
        user.groups.resize(static_cast<std::size_t>(count));
        getgrouplist(account->pw_name, account->pw_gid, user.groups.data(), &count);
    }
    user.groups.resize(static_cast<std::size_t>(count > 0 ? count : 0));
    std::error_code ec;
    if (account->pw_dir && std::filesystem::is_directory(account->pw_dir, ec))
        user.home = account->pw_dir;
    return true;
}

bool ownedByCaller(const std::string& entry)
{
    // The equals sign is part of the match, so HOMEPAGE=x is not taken for HOME.
    for (const char* name :
         {"HOME=", "USER=", "LOGNAME=", "XDG_CONFIG_HOME=", "XDG_CACHE_HOME=", "XDG_DATA_HOME="}) {
        if (entry.rfind(name, 0) == 0)
            return true;
    }
    return false;
}

} // namespace

std::optional<BrowserUser> InvokingUser()
{
    BrowserUser user;
    if (::geteuid() != 0)
        return user;
    for (const char* variable : {"PKEXEC_UID", "SUDO_UID"}) {
        uid_t uid = 0;
        // The lookup runs only for a valid id, and a failure in either step moves on to the next
        // variable.
        if (parseUid(std::getenv(variable), uid) && fromAccount(::getpwuid(uid), user))
            return user;
    }
    return std::nullopt;
}

BrowserUser ChooseBrowserUser()
{
    if (auto user = InvokingUser())
        return *user;
    BrowserUser user;
    fromAccount(::getpwnam("nobody"), user);
    return user;
}

std::vector<std::string> BrowserEnvironment(const BrowserUser& user,
                                            const std::filesystem::path& homeFallback)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        // The administrator's own folders are not the browser's.
        if (user.switchUser && ownedByCaller(entry))
            continue;
        env.push_back(entry);
    }
    // Added after the old entries were dropped, so each name appears once. The XDG folders are not
    // set again, which leaves programs to their defaults below HOME.
    if (user.switchUser) {
        env.push_back("HOME=" + (user.home.empty() ? homeFallback : user.home).string());
        if (const passwd* account = ::getpwuid(user.uid)) {
            env.push_back(std::string("USER=") + account->pw_name);
            env.push_back(std::string("LOGNAME=") + account->pw_name);
        }
    }
    return env;
}

} // namespace kelra::browser
