// Installation mode: RIRER /KaVuRePoLyMix ...
#pragma once
#include "os2.h"
#include "rirer/rirer.h"

// Runs the installation mode for one command line (argv[1] is the mode switch).
// Sets exitLevel.
void RunInstallMode(PRIRERCMD pCmd, USHORT argc, PSZ* argv);
