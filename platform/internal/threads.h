// Thread identity inside the layer.
#pragma once
#include "os2/os2def.h"

namespace os2 {
// The platform thread id of the calling thread: 1 for the thread that runs
// main (and any host thread the layer did not start), 2, 3, ... for threads of
// DosCreateThread.
TID CurrentTid();
}  // namespace os2
