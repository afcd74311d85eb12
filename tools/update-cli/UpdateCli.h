#pragma once

namespace kelra {

// Exit statuses of kelra2update, one per way the update sequence can end.
enum UpdateCliExit : int {
    kExitUpToDate = 0,
    kExitStopped = 1,
    kExitIncomplete = 2,
    kExitLauncherReplaced = 3,
    kExitUsage = 64,
};

int RunUpdateCli(int argc, char** argv);

} // namespace kelra
