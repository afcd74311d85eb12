/*
 * Runs the update command line and returns its exit status.
 */
#include "UpdateCli.h"

int main(int argc, char** argv)
{
    return kelra::RunUpdateCli(argc, argv);
}
