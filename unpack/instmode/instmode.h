// Installation mode: RIRER /KaVuRePoLyMix ...
#pragma once
#include "os2.h"

// Runs the installation mode for one command line (argv[1] is the mode switch).
// Sets exitLevel.
void RunInstallMode(USHORT argc, PSZ* argv);
