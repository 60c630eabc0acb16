// Faults on demand: OS2_FAULTS="CALL[#N]=CODE;..." makes the Nth call (every call
// without #N) of CALL in this process fail with CODE and do nothing else.
// OS2_FAULTS_COUNT=FILE appends, when the process ends, how often it made each
// call ("PID PROGRAM CALL COUNT" lines, PROGRAM the file name it runs from).
#pragma once
#include "os2/os2def.h"

namespace os2 {
// Counts one call of `call`; true when that call is to fail, with *rc set.
bool Fault(const char* call, APIRET* rc);

// The planted code as the call answers it: the family's calls answer 16 bits.
struct FaultCode {
  APIRET rc;
  operator APIRET() const { return rc; }
  operator APIRET16() const { return static_cast<APIRET16>(rc); }
};
}  // namespace os2

// First line of every call of the layer: returns the planted error, if any.
#define OS2_FAULT_POINT(name)                 \
  do {                                        \
    APIRET os2_fault_rc_;                     \
    if (::os2::Fault(name, &os2_fault_rc_))   \
      return ::os2::FaultCode{os2_fault_rc_}; \
  } while (0)
