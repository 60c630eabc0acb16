// DosScanEnv: the process environment is the host's.
#include "os2/dosproc.h"
#include "os2/errors.h"
#include "internal/faults.h"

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
