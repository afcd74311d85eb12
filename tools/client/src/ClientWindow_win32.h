#pragma once

#include "kelra/client/GameClient.h"

#include <windows.h>

namespace kelra::client {

// The demo game's window: how it was started and the options it read. Runs until the window
// closes (closeAfterMs > 0: closes itself after that long); returns the exit code.
int RunClientWindow(HINSTANCE instance, int show, const LaunchCheck& check,
                    const std::filesystem::path& configFile, UINT closeAfterMs);

} // namespace kelra::client
