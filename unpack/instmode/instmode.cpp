// Placeholder until the installation mode lands: the mode is refused as a
// syntax error. (Replaced by the installation-mode owner.)
#include "instmode/instmode.h"
#include "unpack.h"

void RunInstallMode(USHORT argc, PSZ* argv) {
  ShowMessage(1003, LEVEL_SYNTAX, nullptr, 0);
}
