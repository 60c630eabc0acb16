// DosError: hard-error and exception pop-ups. The layer never pops anything
// up (a failing call answers its code), so the setting is only kept.
#include "os2/dosproc.h"
#include "os2/errors.h"
#include "internal/faults.h"

#include <atomic>

namespace {
std::atomic<ULONG> g_popups{FERR_ENABLEHARDERR | FERR_ENABLEEXCEPTION};
}

APIRET DosError(ULONG error) {
  OS2_FAULT_POINT("DosError");
  if (error & ~static_cast<ULONG>(FERR_ENABLEHARDERR | FERR_DISABLEEXCEPTION))
    return ERROR_INVALID_PARAMETER;
  g_popups.store(error);
  return NO_ERROR;
}
