// DosBeep: the terminal's bell stands for the tone; the call lasts as long as
// the tone would, as callers pace their alarms by it.
#include <errno.h>
#include <time.h>

#include "internal/faults.h"
#include "internal/terminal.h"
#include "os2/errors.h"
#include "os2/vio.h"

APIRET DosBeep(ULONG ulFrequency, ULONG ulDuration) {
  OS2_FAULT_POINT("DosBeep");
  if (ulFrequency < 0x25 || ulFrequency > 0x7FFF) return ERROR_INVALID_FREQUENCY;
  os2::term::Bell();
  struct timespec ts = {static_cast<time_t>(ulDuration / 1000),
                        static_cast<long>(ulDuration % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
  return NO_ERROR;
}
