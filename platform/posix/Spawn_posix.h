#pragma once
// What the process starts of the POSIX platform share: the started program's arguments and
// how a started process is waited for.

#include <string>
#include <sys/types.h>
#include <vector>

namespace kelra::posix {

// posix_spawn of argv[0] (no search path) with this process's environment. inheritFd, when
// not -1, stays open in the new process; every other descriptor follows its own flags.
// The pid, or -1 when the program could not be started.
pid_t spawnProgram(std::vector<std::string> argv, int inheritFd = -1);

// Waits for the end of a started process: its exit code, 128 + signal when a signal ended it.
int waitForExit(pid_t pid);

// Nobody waits for the process: a detached reaper keeps it from lingering as a zombie.
void reapLater(pid_t pid);

// The pkexec command that runs argv as the administrator with the display variables of this
// session and the caller's working folder (pkexec clears both). Empty when argv cannot be
// passed on unchanged.
std::vector<std::string> elevatedCommand(const std::string& pkexec,
                                         const std::vector<std::string>& argv);

// Starts an elevated command and returns once the person at the prompt has answered: -1 when
// the elevation was refused or dismissed, else 0 (with wait, the program's exit code).
int runElevated(const std::vector<std::string>& command, bool wait);

} // namespace kelra::posix
