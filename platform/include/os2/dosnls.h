// DosQueryDBCSEnv, DosGetDBCSEv, DosQueryCtryInfo (support-services owner).
// The code page is OS2_CODEPAGE (850 when unset); the country information
// (date and time separators) follows the host locale's LC_TIME.
#pragma once
#include "os2/os2def.h"

#define ERROR_NLS_NO_COUNTRY_FILE 396

#pragma pack(push, 1)
typedef struct _COUNTRYCODE {
  ULONG country;   // 0 = the current country
  ULONG codepage;  // 0 = the current code page
} COUNTRYCODE, *PCOUNTRYCODE;

// The family interface's form of the same request.
typedef struct _COUNTRYCODE16 {
  USHORT country;
  USHORT codepage;
} COUNTRYCODE16, *PCOUNTRYCODE16;

typedef struct _COUNTRYINFO {  // 44 bytes
  ULONG country;
  ULONG codepage;
  ULONG fsDateFmt;             // 0 m-d-y, 1 d-m-y, 2 y-m-d
  CHAR szCurrency[5];
  CHAR szThousandsSeparator[2];
  CHAR szDecimal[2];
  CHAR szDateSeparator[2];
  CHAR szTimeSeparator[2];
  UCHAR fsCurrencyFmt;
  UCHAR cDecimalPlace;
  UCHAR fsTimeFmt;             // bit 0: 24-hour clock
  USHORT abReserved1[2];
  CHAR szDataSeparator[2];
  USHORT abReserved2[5];
} COUNTRYINFO, *PCOUNTRYINFO;
#pragma pack(pop)

// Fills pBuf with the lead-byte ranges of the code page as (low, high) byte
// pairs, ended by a (0, 0) pair; a code page without double-byte characters
// gives (0, 0) alone. A buffer too small for the list answers 111 and holds as
// many whole pairs as fit. An unknown code page answers 87.
APIRET DosQueryDBCSEnv(ULONG cb, PCOUNTRYCODE pcc, PCHAR pBuf);
APIRET16 DosGetDBCSEv(USHORT cb, PCOUNTRYCODE16 pcc, PCHAR pBuf);

// Upper-cases the cb bytes at pch with the country's case map of the code page
// (0: the process's): a to z, and every national letter whose upper case the
// code page has; both bytes of a double-byte character stay as they are. An
// unknown code page answers 87.
APIRET DosMapCase(ULONG cb, PCOUNTRYCODE pcc, PCHAR pch);

// Country information of the host locale; *pcbActual receives the bytes written.
// A locale the host cannot load answers ERROR_NLS_NO_COUNTRY_FILE.
APIRET DosQueryCtryInfo(ULONG cb, PCOUNTRYCODE pcc, PCOUNTRYINFO pci, PULONG pcbActual);
