// DosQueryHostPath, DosQueryPlatformName (os2/hostnames.h).
#include "os2/hostnames.h"

#include <cstring>
#include <string>

#include "internal/faults.h"
#include "internal/hostcharset.h"
#include "internal/hostpath.h"
#include "os2/errors.h"

namespace {

// The terminating zero must fit as well, so a five-character string needs cb of at least 6. On
// failure the buffer is left untouched, and a null buffer counts as one too small.
APIRET Copy(const std::string& s, PSZ psz, ULONG cb) {
  if (!psz || s.size() >= cb) return ERROR_BUFFER_OVERFLOW;
  std::memcpy(psz, s.c_str(), s.size() + 1);
  return NO_ERROR;
}

}  // namespace

APIRET DosQueryHostPath(PCSZ pszPath, ULONG flLookup, PSZ pszHost, ULONG cbHost) {
  OS2_FAULT_POINT("DosQueryHostPath");
  if (!pszPath || flLookup > HOSTPATH_CREATE) return ERROR_INVALID_PARAMETER;
  std::string host;
  APIRET rc = os2::MapPathFromWorkingDir(pszPath, flLookup == HOSTPATH_CREATE ? os2::Lookup::ForCreate
                                                                 : os2::Lookup::Existing,
                           host);
  return rc ? rc : Copy(host, pszHost, cbHost);
}

APIRET DosQueryPlatformName(PCSZ pszHostName, PSZ pszName, ULONG cbName) {
  OS2_FAULT_POINT("DosQueryPlatformName");
  if (!pszHostName) return ERROR_INVALID_PARAMETER;
  std::string name;
  bool exact = os2::NameFromHost(pszHostName, name);
  // The name is copied even when the conversion was not exact, so a caller getting
  // ERROR_INVALID_NAME still has something to show. A buffer that is too small takes precedence
  // over that code.
  APIRET rc = Copy(name, pszName, cbName);
  return rc ? rc : exact ? NO_ERROR : ERROR_INVALID_NAME;
}
