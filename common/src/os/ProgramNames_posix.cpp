/*
 * Gives the program file names for POSIX, where executables need no extension.
 */
#include "kelra/common/ProgramNames.h"

namespace kelra {

const char* const kLauncherFileName = "kelra2launcher";
const char* const kUpdaterFileName = "ZulLauncher";
const char* const kClientFileName = "kelra2client";

} // namespace kelra
