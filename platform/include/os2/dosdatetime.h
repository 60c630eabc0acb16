// DosGetDateTime (support-services owner)
#pragma once
#include "os2/os2def.h"

#pragma pack(push, 1)
typedef struct _DATETIME {
  UCHAR hours;       // 0..23
  UCHAR minutes;
  UCHAR seconds;
  UCHAR hundredths;
  UCHAR day;         // 1..31
  UCHAR month;       // 1..12
  USHORT year;       // e.g. 1995
  SHORT timezone;    // minutes from UTC (west positive), -1 when unknown
  UCHAR weekday;     // 0 = Sunday
} DATETIME, *PDATETIME;
#pragma pack(pop)

// The host clock in local time.
APIRET DosGetDateTime(PDATETIME pdt);
