/*
 * Hands the command line to LauncherMain and returns its exit code.
 */
#include <kelra/launcher/Startup.h>

int main(int argc, char** argv)
{
    return kelra::launcher::LauncherMain(argc, argv);
}
