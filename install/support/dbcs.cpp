// DBCS-aware search: walks a string by characters of the current code page, so
// that a trail byte that has the value of '\' is never taken for one.
#include <cstring>

#include "support.h"

#define CB_DBCS_TABLE 20  // ten (low, high) pairs
#define C_DBCS_PAIRS  10

static UCHAR abDbcsTable[CB_DBCS_TABLE];
static ULONG fDbcsTableLoaded;

ULONG QueryDbcsTable(void) {
  if (fDbcsTableLoaded) return 0;
  COUNTRYCODE cc = {0, 0};
  APIRET rc = DosQueryDBCSEnv(CB_DBCS_TABLE, &cc, (PCHAR)abDbcsTable);
  if (rc != NO_ERROR) {
    // What a failed call left in the table must not count as lead bytes.
    memset(abDbcsTable, 0, sizeof abDbcsTable);
    return rc;
  }
  fDbcsTableLoaded = 1;
  return 0;
}

ULONG IsDbcsLeadByte(UCHAR uchByte) {
  if (!fDbcsTableLoaded) QueryDbcsTable();
  for (ULONG i = 0; i < C_DBCS_PAIRS; i++) {
    UCHAR uchLow = abDbcsTable[2 * i];
    UCHAR uchHigh = abDbcsTable[2 * i + 1];
    if (uchLow == 0 && uchHigh == 0) break;
    if (uchLow <= uchByte && uchByte <= uchHigh) return 1;
  }
  return 0;
}

PSZ DbcsStrRChr(PCSZ pszString, USHORT usChar) {
  UCHAR uchLead = HIUCHAR(usChar);
  UCHAR uchTrail = LOUCHAR(usChar);
  const UCHAR* pb = (const UCHAR*)pszString;
  const UCHAR* pbFound = NULL;

  if (!pb) return NULL;
  while (*pb) {
    ULONG fDouble = IsDbcsLeadByte(*pb) && pb[1] != 0;
    if (uchLead != 0) {
      // The terminating zero is no trail byte.
      if (pb[0] == uchLead && pb[1] == uchTrail && pb[1] != 0) pbFound = pb;
    } else if (pb[0] == uchTrail) {
      pbFound = pb;
    }
    pb += fDouble ? 2 : 1;
  }
  return (PSZ)pbFound;
}
