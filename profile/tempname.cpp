// Temporary file names: TMP directory (or the current one), three hex digits of
// the process id, a five-digit sequence number, extension .CTN.
#include <cstdio>
#include <cstring>

#include "profile.h"

namespace {

// Rises by one for every name tried, over all calls of the process.
ULONG ulTempSequence = 0;

constexpr ULONG TEMP_SEQUENCE_LIMIT = 100000;
constexpr ULONG CCHTEMPFILE = 12;  // "pppnnnnn.CTN"

BOOL IsBlank(CHAR c) { return c == ' ' || c == '\t'; }

// The TMP directory with its separator, or ".\" when TMP names none that fits.
VOID QueryTempDirectory(PSZ pszDir) {
  strcpy(pszDir, ".\\");
  PSZ pszTmp = NULL;
  if (DosScanEnv("TMP", &pszTmp) != NO_ERROR || !pszTmp) return;
  while (IsBlank(*pszTmp)) pszTmp++;
  size_t cch = strlen(pszTmp);
  while (cch > 0 && IsBlank(pszTmp[cch - 1])) cch--;
  if (cch > 0 && pszTmp[cch - 1] == ';') cch--;
  while (cch > 0 && IsBlank(pszTmp[cch - 1])) cch--;
  if (cch == 0) return;
  BOOL fSeparator = pszTmp[cch - 1] == '\\' || pszTmp[cch - 1] == '/';
  // The whole name, separator and terminator included, must fit the path buffer.
  if (cch + (fSeparator ? 0 : 1) + CCHTEMPFILE + 1 > CCHMAXPATH) return;
  CHAR szDir[CCHMAXPATH];
  memcpy(szDir, pszTmp, cch);
  szDir[cch] = '\0';
  FILESTATUS3 fs;
  if (DosQueryPathInfo(szDir, FIL_STANDARD, &fs, sizeof fs) != NO_ERROR ||
      !(fs.attrFile & FILE_DIRECTORY))
    return;
  if (snprintf(pszDir, CCHMAXPATH, "%s%s", szDir, fSeparator ? "" : "\\") >= CCHMAXPATH)
    strcpy(pszDir, ".\\");
}

}  // namespace

BOOL MakeTempFileName(PSZ pszName) {
  CHAR szDir[CCHMAXPATH];
  QueryTempDirectory(szDir);
  PTIB ptib = NULL;
  PPIB ppib = NULL;
  ULONG ulPid = DosGetInfoBlocks(&ptib, &ppib) == NO_ERROR ? ppib->pib_ulpid & 0xFFF : 0;
  for (ULONG cTried = 0; cTried < TEMP_SEQUENCE_LIMIT; cTried++) {
    ULONG ulNumber = ulTempSequence;
    ulTempSequence = (ulTempSequence + 1) % TEMP_SEQUENCE_LIMIT;
    if (snprintf(pszName, CCHMAXPATH, "%s%03lx%05lu.CTN", szDir, (unsigned long)ulPid,
                 (unsigned long)ulNumber) >= CCHMAXPATH)
      return FALSE;
    FILESTATUS3 fs;
    APIRET rc = DosQueryPathInfo(pszName, FIL_STANDARD, &fs, sizeof fs);
    if (rc == ERROR_FILE_NOT_FOUND) return TRUE;
    if (rc != NO_ERROR) return FALSE;
  }
  return FALSE;
}
