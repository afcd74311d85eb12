#pragma once
// Desktop programs started for the page (a browser for an address the page chose) run as the
// user the page's own browser runs as: never as root, since whatever the news page's origin
// serves chooses what they are handed.

#include <string>
#include <vector>

namespace kelra::browser {

// Starts `program` (found on the search path when its name has no '/') with `args` as this
// process's user, or, in a process that runs as root, as the person who asked for the
// elevation (PKEXEC_UID, else SUDO_UID), with that person's home and names in its environment.
// Returns at once (the program is reaped when it ends). POSIX only.
enum class PageStart {
    Started,
    NoUser,     // root, and no person asked for the elevation: nothing started
    NotStarted, // the program was not found or the process could not be made
};
PageStart StartAsPageUser(const std::string& program, const std::vector<std::string>& args);

} // namespace kelra::browser
