#pragma once
// The launcher's start-up on Windows: elevation, the engine's runtime files, one launcher per
// session, the windows and the message loop.

namespace kelra::launcher {

// Writes what the page's engine needs beside the executable (nothing without an engine).
void DeployPageEngineRuntime();

int LauncherMain(int argc, char** argv);

} // namespace kelra::launcher
