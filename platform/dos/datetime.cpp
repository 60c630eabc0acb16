/*
 * Answers the platform's date and time query from the host's real-time clock, converted to local
 * time and narrowed into the caller's structure.
 */
#include <time.h>

#include "internal/faults.h"
#include "os2/dosdatetime.h"
#include "os2/errors.h"

APIRET DosGetDateTime(PDATETIME pdt) {
  OS2_FAULT_POINT("DosGetDateTime");
  if (!pdt) return ERROR_INVALID_PARAMETER;
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm;
  localtime_r(&ts.tv_sec, &tm);
  pdt->hours = static_cast<UCHAR>(tm.tm_hour);
  pdt->minutes = static_cast<UCHAR>(tm.tm_min);
  pdt->seconds = static_cast<UCHAR>(tm.tm_sec > 59 ? 59 : tm.tm_sec);  // no leap second on the platform
  pdt->hundredths = static_cast<UCHAR>(ts.tv_nsec / 10000000);
  pdt->day = static_cast<UCHAR>(tm.tm_mday);
  pdt->month = static_cast<UCHAR>(tm.tm_mon + 1);
  pdt->year = static_cast<USHORT>(tm.tm_year + 1900);
  // tm_gmtoff counts seconds east of UTC and this field minutes west, so an offset of 3600 gives
  // -60.
  pdt->timezone = static_cast<SHORT>(-tm.tm_gmtoff / 60);
  pdt->weekday = static_cast<UCHAR>(tm.tm_wday);
  return NO_ERROR;
}
