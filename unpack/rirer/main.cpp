// RIRER: expands packed files into a target directory (see driver.cpp).
#include "instmode/instmode.h"
#include "rirer.h"

int main(int argc, char** argv) { return RirerMain(argc, argv, RunInstallMode); }
