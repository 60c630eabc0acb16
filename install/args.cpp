// Command line, program path and source directory.
#include "install.h"
#include "support.h"

#include <cstdio>
#include <cstring>

namespace {

// Turns the command line into an option record and the program's path into the directory it was
// started from. The result of MakeFullPath is the input of MakeSourceDir, which cuts it at the
// last backslash. Both path routines expect output buffers of CCH_PATHBUF bytes and shorten longer
// results through CopyCut instead of running over.
CHAR FoldAscii(CHAR ch) { return (ch >= 'A' && ch <= 'Z') ? (CHAR)(ch - 'A' + 'a') : ch; }

BOOL IsSwitchChar(CHAR ch) { return ch == '/' || ch == '-'; }

// Copies at most cbDest - 1 bytes and always terminates.
VOID CopyCut(PSZ pszDest, PCSZ pszSrc, size_t cbDest) {
  size_t cch = strlen(pszSrc);
  // Needs cbDest of at least 1, since 0 - 1 would wrap around.
  if (cch >= cbDest) cch = cbDest - 1;
  memcpy(pszDest, pszSrc, cch);
  pszDest[cch] = '\0';
}

}  // namespace

VOID ParseArguments(ULONG argc, PSZ* argv, InstallOptions* pOptions) {
  pOptions->fsFlags = 0;
  memset(pOptions->szStatusFile, 0, sizeof pOptions->szStatusFile);
  for (ULONG i = 1; i < argc; i++) {
    PCSZ pszArg = argv[i];
    size_t cch = strlen(pszArg);
    if (cch == 2 && IsSwitchChar(pszArg[0]) && FoldAscii(pszArg[1]) == 'x') {
      pOptions->fsFlags |= OPT_UNATTENDED;
    }
    // More than four characters means that something follows the separator: "/L1:C:\A" stores
    // "C:\A", while a bare "/l1=" is ignored. A repeated switch replaces the earlier path.
    if (cch > 4 && IsSwitchChar(pszArg[0]) && FoldAscii(pszArg[1]) == 'l' && pszArg[2] == '1' &&
        (pszArg[3] == '=' || pszArg[3] == ':')) {
      CopyCut(pOptions->szStatusFile, pszArg + 4, sizeof pOptions->szStatusFile);
    }
  }
  if (!(pOptions->fsFlags & OPT_UNATTENDED)) {
    CHAR szValue[10];
    ULONG cbValue = sizeof szValue;
    // Only the success of the query counts; the value read is not looked at.
    if (QuerySharedVar("REMOTE_INSTALL_STATE", szValue, &cbValue)) pOptions->fsFlags |= OPT_UNATTENDED;
  }
}

// Adds what is missing from the path: with current directory A\B on D, "d:x" becomes "D:\A\B\x",
// and "\x" gets the current drive. An empty path gives an empty result, and "." or ".." parts stay
// as they are.
VOID MakeFullPath(PCSZ pszPath, PSZ pszFullPath) {
  pszFullPath[0] = '\0';
  if (!pszPath[0]) return;
  size_t cch = strlen(pszPath);
  CHAR chDrive;
  PCSZ pszRest;
  BOOL fRooted = FALSE;
  if (cch >= 2 && pszPath[1] == ':') {
    chDrive = pszPath[0];
    if (chDrive >= 'a' && chDrive <= 'z') chDrive = (CHAR)(chDrive - 'a' + 'A');
    pszRest = pszPath + 2;
    if (cch >= 3 && pszRest[0] == '\\') {
      fRooted = TRUE;
      pszRest++;
    }
  } else {
    pszRest = pszPath;
    if (pszRest[0] == '\\') {
      fRooted = TRUE;
      pszRest++;
    }
    ULONG ulDisk = 0, ulMap = 0;
    DosQueryCurrentDisk(&ulDisk, &ulMap);
    // Disk numbers start at 1 for A, so 3 gives C.
    chDrive = (CHAR)('A' + ulDisk - 1);
  }

  CHAR szResult[CCH_PATHBUF * 2 + 4];
  if (fRooted) {
    snprintf(szResult, sizeof szResult, "%c:\\%s", chDrive, pszRest);
  } else {
    DosError(FERR_DISABLEHARDERR | FERR_DISABLEEXCEPTION);
    BYTE abDir[CCH_PATHBUF];
    ULONG cbDir = sizeof abDir;
    if (DosQueryCurrentDir((ULONG)(chDrive - 'A' + 1), abDir, &cbDir) == NO_ERROR) {
      PCSZ pszDir = (PCSZ)abDir;
      // The directory comes without a leading backslash and is empty for the root, where a second
      // separator would double the first.
      snprintf(szResult, sizeof szResult, "%c:\\%s%s%s", chDrive, pszDir,
               (pszDir[0] && pszRest[0]) ? "\\" : "", pszRest);
    } else {
      snprintf(szResult, sizeof szResult, "%c:%s", chDrive, pszRest);
    }
    DosError(FERR_ENABLEHARDERR | FERR_ENABLEEXCEPTION);
  }
  CopyCut(pszFullPath, szResult, CCH_PATHBUF);
}

VOID MakeSourceDir(PCSZ pszProgramPath, PSZ pszSourceDir) {
  CopyCut(pszSourceDir, pszProgramPath, CCH_PATHBUF);
  PSZ pszSlash = DbcsStrRChr(pszSourceDir, '\\');
  if (pszSlash) {
    pszSlash[1] = '\0';
    size_t cch = strlen(pszSourceDir);
    // A root keeps its backslash: "C:\INSTALL.EXE" gives "C:\", but "C:\INST\INSTALL.EXE" gives
    // "C:\INST".
    if (cch > 3) pszSourceDir[cch - 1] = '\0';
  }
}
