// Thread identity inside the layer.
#pragma once
#include "os2/os2def.h"

namespace os2 {
// The platform thread id of the calling thread: 1 for the thread that runs
// main (and any host thread the layer did not start), 2, 3, ... for threads of
// DosCreateThread.
TID CurrentTid();
// The calling thread keeps state of its own until the host thread ends (a PM
// anchor block and queue): when its platform thread ends, the host thread ends
// too instead of waiting to serve the next DosCreateThread.
void KeepThreadToItsEnd();
// The number the next semaphore handle is made from (they go round below the
// handle's kind bits); for tests of a process that has made very many.
void SetNextSemaphoreNumber(ULONG n);
}  // namespace os2
