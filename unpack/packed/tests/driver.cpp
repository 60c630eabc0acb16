// A process that unpacks one packed file with the member loop, for tests that
// fail the layer's calls through OS2_FAULTS (read once per process).
// driver SOURCE threaded|single [ea]  -> "MSG n level" lines, then the counts.
#include "fixtures.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  CoreHarness hn;
  hn.fRealMode = strcmp(argv[2], "single") == 0;
  hn.eaSupport = argc > 3 && strcmp(argv[3], "ea") == 0 ? EA_SUPPORTED : EA_UNDETERMINED;
  hn.UnpackWithMemberLoop(argv[1]);
  for (const auto& m : hn.messages) printf("MSG %u %u\n", m.first, m.second);
  printf("UNPACKED %u ERROR %u LEVEL %u\n", hn.cFilesUnpacked, hn.usLastRunError, hn.exitLevel);
  return 0;
}
