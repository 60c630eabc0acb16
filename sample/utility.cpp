// A stand-in for the product's installation utility (ZQMIDLDS.EXE on the
// sample medium). It shows, in a message box, the arguments it was started
// with and the files it finds beside it, and ends with the result code that
// SAMPLE_RESULT names (0 when unset), so that the bootstrap's hand-over can
// be watched and tested.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <os2.h>

namespace {

const char szTitle[] = "Sample installation utility";

// Appends as much of pszText as fits.
void Append(char* pszBuf, size_t cbBuf, const char* pszText) {
  size_t cch = strlen(pszBuf);
  if (cch + 1 >= cbBuf) return;
  strncat(pszBuf, pszText, cbBuf - cch - 1);
}

// The names of the files in the directory of pszProgram, blank-separated.
void ListFilesBeside(const char* pszProgram, char* pszBuf, size_t cbBuf) {
  char szSearch[CCHMAXPATH + 4];
  snprintf(szSearch, sizeof szSearch, "%s", pszProgram);
  char* pszSlash = strrchr(szSearch, '\\');
  if (!pszSlash) {
    Append(pszBuf, cbBuf, "(unknown directory)");
    return;
  }
  strcpy(pszSlash + 1, "*.*");
  HDIR hdir = HDIR_CREATE;
  FILEFINDBUF3 ffb;
  ULONG cFound = 1;
  APIRET rc = DosFindFirst(szSearch, &hdir, FILE_READONLY | FILE_HIDDEN | FILE_SYSTEM | FILE_ARCHIVED, &ffb,
                           sizeof ffb, &cFound, FIL_STANDARD);
  if (rc != NO_ERROR) {
    Append(pszBuf, cbBuf, "(none)");
    return;
  }
  BOOL fFirst = TRUE;
  while (rc == NO_ERROR) {
    if (!fFirst) Append(pszBuf, cbBuf, " ");
    Append(pszBuf, cbBuf, ffb.achName);
    fFirst = FALSE;
    cFound = 1;
    rc = DosFindNext(hdir, &ffb, sizeof ffb, &cFound);
  }
  DosFindClose(hdir);
}

}  // namespace

int main(int argc, char** argv) {
  ULONG ulResult = 0;
  PSZ pszResult = NULL;
  if (DosScanEnv("SAMPLE_RESULT", &pszResult) == NO_ERROR && pszResult)
    ulResult = (ULONG)strtoul(pszResult, NULL, 10) & 0xFFFF;

  HAB hab = WinInitialize(0);
  HMQ hmq = hab ? WinCreateMsgQueue(hab, 0) : NULLHANDLE;

  static char szText[2048];
  szText[0] = '\0';
  Append(szText, sizeof szText, "Arguments:");
  for (int i = 1; i < argc; i++) {
    Append(szText, sizeof szText, " [");
    Append(szText, sizeof szText, argv[i]);
    Append(szText, sizeof szText, "]");
  }
  Append(szText, sizeof szText, "\nFiles beside it: ");
  ListFilesBeside(argc > 0 ? argv[0] : "", szText, sizeof szText);
  char szCode[40];
  snprintf(szCode, sizeof szCode, "\nResult code: %lu", (unsigned long)ulResult);
  Append(szText, sizeof szText, szCode);

  WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, szText, szTitle, 1, MB_OK | MB_INFORMATION | MB_MOVEABLE);

  if (hmq) WinDestroyMsgQueue(hmq);
  if (hab) WinTerminate(hab);
  DosExit(EXIT_PROCESS, ulResult);
  return (int)ulResult;
}
