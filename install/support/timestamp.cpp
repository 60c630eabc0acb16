// Time stamp of the status file: fixed field order (year first, 24-hour clock,
// a full stop before the hundredths); only the two separators are national.
#include <cstdio>
#include <cstring>

#include "support.h"

// Builds a time stamp in the caller's buffer in one pass. MakeTimeStamp reads the clock and the
// separators, and FormatTimeStamp then appends each piece at the pointer the previous step
// returned. A separator is looked up in the user profile, with the country information as its
// default and "-" or ":" behind that. The buffer must hold the year, five two-digit fields, each
// separator twice, a blank, a full stop and the terminator.
VOID QueryNationalSeparators(NationalSeparators* pSeparators) {
  COUNTRYCODE cc = {0, 0};
  COUNTRYINFO ci;
  ULONG cbActual = 0;
  CHAR szDateDefault[2] = "-";
  CHAR szTimeDefault[2] = ":";

  memset(&ci, 0, sizeof ci);
  if (DosQueryCtryInfo(sizeof ci, &cc, &ci, &cbActual) == NO_ERROR) {
    // Only the first character is taken, so the second element stays the terminator.
    szDateDefault[0] = ci.szDateSeparator[0];
    szTimeDefault[0] = ci.szTimeSeparator[0];
  }
  PrfQueryProfileString(HINI_USERPROFILE, "PM_National", "sDate", szDateDefault,
                        pSeparators->szDateSeparator, sizeof pSeparators->szDateSeparator);
  PrfQueryProfileString(HINI_USERPROFILE, "PM_National", "sTime", szTimeDefault,
                        pSeparators->szTimeSeparator, sizeof pSeparators->szTimeSeparator);
}

// Returns the address of the new terminator, where the next piece starts. The width is a minimum:
// 7 gives "07", while 1996 keeps its four digits.
PSZ FormatTwoDigits(USHORT usNumber, PSZ pszDest) {
  pszDest[0] = '\0';
  int cch = sprintf(pszDest, "%02u", (unsigned)usNumber);
  return pszDest + cch;
}

VOID FormatTimeStamp(const DATETIME* pdt, const NationalSeparators* pSeparators, PSZ pszStamp) {
  PSZ psz = pszStamp;
  psz = FormatTwoDigits(pdt->year, psz);
  psz = stpcpy(psz, pSeparators->szDateSeparator);
  psz = FormatTwoDigits(pdt->month, psz);
  psz = stpcpy(psz, pSeparators->szDateSeparator);
  psz = FormatTwoDigits(pdt->day, psz);
  psz = stpcpy(psz, " ");
  psz = FormatTwoDigits(pdt->hours, psz);
  psz = stpcpy(psz, pSeparators->szTimeSeparator);
  psz = FormatTwoDigits(pdt->minutes, psz);
  psz = stpcpy(psz, pSeparators->szTimeSeparator);
  psz = FormatTwoDigits(pdt->seconds, psz);
  psz = stpcpy(psz, ".");
  FormatTwoDigits(pdt->hundredths, psz);
}

VOID MakeTimeStamp(PSZ pszStamp) {
  DATETIME dt;
  NationalSeparators ns;

  memset(&dt, 0, sizeof dt);
  DosGetDateTime(&dt);
  memset(&ns, 0, sizeof ns);
  QueryNationalSeparators(&ns);
  FormatTimeStamp(&dt, &ns, pszStamp);
}
