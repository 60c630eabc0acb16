// String resources and the help hooks. There is no help library on this host:
// help instances cannot be made, so no window can be associated with one.
#include "pm/pmint.h"

#include <algorithm>
#include <cstring>

using namespace os2::pm;

LONG WinLoadString(HAB hab, HMODULE hmod, ULONG id, LONG cchMax, PSZ pchBuffer) {
  PM_FAULT_POINT("WinLoadString", 0);
  if (!pchBuffer || cchMax <= 0) {
    SetError(PMERR_INVALID_PARAMETER);
    return 0;
  }
  ULONG size = 0;
  const char* text =
      hmod == NULLHANDLE ? static_cast<const char*>(os2::FindResource(RT_STRING, id, &size)) : nullptr;
  if (!text) {
    *pchBuffer = '\0';
    SetError(PMERR_RESOURCE_NOT_FOUND);
    return 0;
  }
  // The text is cut to the buffer, always NUL-terminated; the answer is its length.
  size_t len = strnlen(text, size);
  size_t n = std::min(len, static_cast<size_t>(cchMax - 1));
  std::memcpy(pchBuffer, text, n);
  pchBuffer[n] = '\0';
  return static_cast<LONG>(n);
}

HWND WinCreateHelpInstance(HAB hab, PVOID phinitHMInitStructure) {
  PM_FAULT_POINT("WinCreateHelpInstance", NULLHANDLE);
  SetError(PMERR_HELP_NOT_LOADED);
  return NULLHANDLE;
}

BOOL WinAssociateHelpInstance(HWND hwndHelpInstance, HWND hwndApp) {
  PM_FAULT_POINT("WinAssociateHelpInstance", FALSE);
  // Ending an association (instance 0) succeeds for any window: there is none.
  if (hwndHelpInstance == NULLHANDLE) {
    std::lock_guard<std::mutex> lk(S().lock);
    if (Find(hwndApp)) return TRUE;
    SetError(PMERR_INVALID_HWND);
    return FALSE;
  }
  SetError(PMERR_HELP_NOT_LOADED);
  return FALSE;
}
