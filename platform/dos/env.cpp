// DosScanEnv, DosGetInfoBlocks: the process environment and ids are the host's.
#include "os2/dosproc.h"
#include "os2/errors.h"
#include "internal/faults.h"
#include "internal/threads.h"

#include <unistd.h>

#include <cstdlib>

// Looks the name up with getenv and hands back the host's own string, not a copy, so callers must
// not free it.
APIRET DosScanEnv(PCSZ pszName, PSZ* ppszValue) {
  OS2_FAULT_POINT("DosScanEnv");
  if (!pszName || !ppszValue) return ERROR_INVALID_PARAMETER;
  char* value = std::getenv(pszName);
  if (!value) return ERROR_ENVVAR_NOT_FOUND;
  *ppszValue = value;
  return NO_ERROR;
}

APIRET DosGetInfoBlocks(PTIB* pptib, PPIB* pppib) {
  OS2_FAULT_POINT("DosGetInfoBlocks");
  thread_local TIB2 tib2;
  thread_local TIB tib;
  thread_local PIB pib;  // per thread: filled here, so it never changes under another thread
  if (pptib) {
    tib2.tib2_ultid = os2::CurrentTid();
    tib2.tib2_ulpri = 0;
    tib.tib_ptib2 = &tib2;
    *pptib = &tib;
  }
  if (pppib) {
    pib.pib_ulpid = static_cast<ULONG>(getpid());
    pib.pib_ulppid = static_cast<ULONG>(getppid());
    *pppib = &pib;
  }
  return NO_ERROR;
}
