/*
 * Names both programs for Windows, where executables carry the .exe extension.
 */
#include "kelra/updater/ZulUpdater.h"

namespace kelra {

const char* const kLauncherFileName = "kelra2launcher.exe";
const char* const kUpdaterFileName = "ZulLauncher.exe";

} // namespace kelra
