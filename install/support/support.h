// Support services of INSTALL: the DBCS-aware search used on paths, the time
// stamp with national separators, the shared variable store and the status file.
#pragma once
#include <os2.h>

// ---- DBCS-aware string routines ----

// Fills the process's lead-byte table once; 0, or the code DosQueryDBCSEnv gave.
ULONG QueryDbcsTable(void);
// 1 when uchByte lies in one of the lead-byte ranges of the current code page.
ULONG IsDbcsLeadByte(UCHAR uchByte);
// Last occurrence of usChar (high byte 0: single-byte character; otherwise lead
// byte in the high, trail byte in the low byte) at a character boundary of
// pszString, or NULL. Character 0 is never found.
PSZ DbcsStrRChr(PCSZ pszString, USHORT usChar);

// ---- National date and time stamp ----

typedef struct _NATIONALSEPARATORS {
  CHAR szDateSeparator[4];  // at most 3 characters
  CHAR szTimeSeparator[4];
} NationalSeparators, *PNationalSeparators;

#define CCH_TIMESTAMP_MIN 31  // a stamp with three-character separators, and its zero

// Fills *pSeparators from "PM_National" of the user profile, the country
// information supplying what the profile lacks.
VOID QueryNationalSeparators(NationalSeparators* pSeparators);
// Writes usNumber in decimal to pszDest, with a leading "0" when it is 9 or less;
// returns the end of the written text.
PSZ FormatTwoDigits(USHORT usNumber, PSZ pszDest);
// Writes "YYYY<d>MM<d>DD HH<t>MM<t>SS.hh" for the clock reading *pdt.
VOID FormatTimeStamp(const DATETIME* pdt, const NationalSeparators* pSeparators, PSZ pszStamp);
// The stamp of now, with the national separators read anew; pszStamp holds at
// least CCH_TIMESTAMP_MIN bytes.
VOID MakeTimeStamp(PSZ pszStamp);

// ---- Shared variable store ----

#define CCH_PRODUCT_PREFIX 4  // buffer for the prefix and its zero

// Copies the product prefix ("ZQM") and its zero byte into pszPrefix.
VOID GetProductPrefix(PSZ pszPrefix);
// Looks pszName up in the store, then in the environment. *pcbValue holds the
// buffer's capacity on entry; on return the value's length + 1 when it fitted,
// unchanged when it was cut to the capacity (no terminator), 0 when not found.
// 1 when found, else 0.
ULONG QuerySharedVar(PCSZ pszName, PSZ pszValue, PULONG pcbValue);
// Sets pszName to pszValue in the store (creating the store when there is none),
// or deletes it when pszValue is NULL. A name holding '=' is refused. 1 on
// success, 0 on failure.
ULONG SetSharedVar(PCSZ pszName, PCSZ pszValue);

// ---- Status file ----

#define EXIT_INSTALL_FAILED 5636

// Appends "<stamp>  <text>" as a line to the status file. pszText is the
// caller's buffer, with room for two more characters: CR LF is appended to it
// in place. Failures are silent.
VOID WriteStatusLine(PCSZ pszStatusFile, PSZ pszText);
// Opens or creates pszFile (deny-write) and writes pszText and CR LF after its
// last line end. The code of the first call that failed, or 0.
APIRET AppendTextLine(PCSZ pszFile, PCSZ pszText);
// Raises *pulExitCode to EXIT_INSTALL_FAILED when pszText starts with a message
// identifier of severity W, E or F ("KLVIE601:").
VOID RaiseExitCodeForMessage(PULONG pulExitCode, PCSZ pszText);
