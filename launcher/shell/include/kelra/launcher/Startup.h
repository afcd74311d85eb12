#pragma once

namespace kelra::launcher {

// The launcher's whole run, from the runtime files to the end of the event loop. Returns
// the process's exit status (0 normal end or elevation restart, 1 when start-up failed); a
// second launcher and the hand-over to the updater end the process inside (status 255).
int LauncherMain(int argc, char** argv);

} // namespace kelra::launcher
