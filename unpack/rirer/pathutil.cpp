// Path characters: a lead byte of a double-byte character and the byte after
// it are one character, never a drive colon or a backslash.
#include <cstring>

#include "rirer.h"

// The process's code page, read once at start-up: every path routine reads
// it, the decoder thread's too (the names of members met inside a run).
static BOOL afLeadByte[256];

void BuildLeadByteTable(void) {
  COUNTRYCODE16 cc = {0, 0};
  CHAR achRanges[32];
  memset(afLeadByte, 0, sizeof afLeadByte);
  memset(achRanges, 0, sizeof achRanges);
  if (DosGetDBCSEv(sizeof achRanges, &cc, achRanges) != NO_ERROR) return;
  for (size_t i = 0; i + 1 < sizeof achRanges; i += 2) {
    UCHAR chLow = (UCHAR)achRanges[i], chHigh = (UCHAR)achRanges[i + 1];
    if (chLow == 0 && chHigh == 0) break;
    for (unsigned ch = chLow; ch <= chHigh; ch++) afLeadByte[ch] = TRUE;
  }
}

BOOL IsLeadByte(UCHAR ch) { return afLeadByte[ch]; }

BOOL IsPathSep(CHAR ch) { return ch == '\\' || ch == '/'; }

USHORT DirPartLength(PCSZ psz) {
  USHORT cch = 0;
  USHORT i = 0;
  if (psz[0] && !IsLeadByte((UCHAR)psz[0]) && psz[1] == ':') cch = 2;
  while (psz[i]) {
    if (IsLeadByte((UCHAR)psz[i]) && psz[i + 1]) {
      i += 2;
      continue;
    }
    if (IsPathSep(psz[i])) cch = i + 1;
    i++;
  }
  return cch;
}

CHAR LastPathChar(PCSZ psz) {
  CHAR chLast = 0;
  for (size_t i = 0; psz[i];) {
    if (IsLeadByte((UCHAR)psz[i]) && psz[i + 1]) {
      chLast = 0;  // a double-byte character is no separator
      i += 2;
      continue;
    }
    chLast = psz[i];
    i++;
  }
  return chLast;
}

int FindPathChar(PCSZ psz, PCSZ pszSet) {
  for (size_t i = 0; psz[i];) {
    if (IsLeadByte((UCHAR)psz[i]) && psz[i + 1]) {
      i += 2;
      continue;
    }
    if (strchr(pszSet, psz[i])) return (int)i;
    i++;
  }
  return -1;
}

static void UpperCaseName(PSZ psz) {
  COUNTRYCODE cc = {0, 0};
  if (DosMapCase((ULONG)strlen(psz), &cc, psz) == NO_ERROR) return;
  for (size_t i = 0; psz[i];) {  // without the case map: a to z
    if (IsLeadByte((UCHAR)psz[i]) && psz[i + 1]) {
      i += 2;
      continue;
    }
    if (psz[i] >= 'a' && psz[i] <= 'z') psz[i] = (CHAR)(psz[i] - 'a' + 'A');
    i++;
  }
}

BOOL SameNameIgnoringCase(PCSZ pszA, PCSZ pszB) {
  size_t cchA = strlen(pszA), cchB = strlen(pszB);
  if (cchA != cchB) return FALSE;
  CHAR szA[CCHMAXPATH], szB[CCHMAXPATH];
  if (cchA >= sizeof szA) return strcmp(pszA, pszB) == 0;
  memcpy(szA, pszA, cchA + 1);
  memcpy(szB, pszB, cchB + 1);
  UpperCaseName(szA);
  UpperCaseName(szB);
  return strcmp(szA, szB) == 0;
}
