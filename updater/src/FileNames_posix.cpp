/*
 * Names both programs as POSIX executables, which need no extension.
 */
#include "kelra/updater/ZulUpdater.h"

namespace kelra {

const char* const kLauncherFileName = "kelra2launcher";
const char* const kUpdaterFileName = "ZulLauncher";

} // namespace kelra
