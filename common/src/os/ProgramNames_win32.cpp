/*
 * Gives the program file names for Windows, with .exe in each string.
 */
#include "kelra/common/ProgramNames.h"

namespace kelra {

const char* const kLauncherFileName = "kelra2launcher.exe";
const char* const kUpdaterFileName = "ZulLauncher.exe";
const char* const kClientFileName = "kelra2client.exe";

} // namespace kelra
