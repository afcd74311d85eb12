/*
 * Passes the arguments to LauncherMain and returns its result as exit code.
 */
#include "Startup.h"

#include <cstdlib>

int main(int argc, char** argv)
{
    return kelra::launcher::LauncherMain(argc, argv);
}
