#include "kelra/launcher/WebAddress.h"

#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace kelra::launcher {

bool OpenWebAddress(const std::string& address)
{
    // The address is one argument of its own: no shell ever sees it, and since callers pass
    // only http(s) addresses it cannot be taken for an option either.
    std::string program = "xdg-open";
    std::string argument = address;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0)
        return false;
    // xdg-open hands over to the browser and ends; reap it so no zombie is left.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

} // namespace kelra::launcher
