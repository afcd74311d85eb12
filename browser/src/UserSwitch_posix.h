#pragma once
// Becoming another user in a child process between fork and exec: the page's browser, and a
// desktop program started for an address the page chose, both run as the user the browser
// runs as, never as root.

#include <cstddef>
#include <grp.h>
#include <sys/types.h>
#include <unistd.h>

namespace kelra::browser {

// Everything the child needs, prepared before the fork: only async-signal-safe calls after it
// (the parent has other threads).
struct Identity
{
    bool switchUser = false;
    uid_t uid = 0;
    gid_t gid = 0;
    const gid_t* groups = nullptr;
    std::size_t groupCount = 0;
};

// Becomes the user for good: groups first, then the group, the user last.
inline bool becomeUser(const Identity& who)
{
    if (!who.switchUser)
        return true;
    return setgroups(who.groupCount, who.groups) == 0 &&
           setresgid(who.gid, who.gid, who.gid) == 0 && setresuid(who.uid, who.uid, who.uid) == 0 &&
           geteuid() == who.uid;
}

} // namespace kelra::browser
