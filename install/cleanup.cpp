// Emptying the work directory.
#include "install.h"

#include <cstdio>
#include <cstring>

namespace {

// Deletes the files in a directory that match a pattern. DeleteFiles walks the matches, resets the
// attributes of each through SetPathAttributes, since a read-only file cannot be deleted, and then
// deletes it. The codes tested here end the walk early; after other delete errors it goes on with
// the next match.
BOOL IsStoppingDeleteCode(APIRET rc) {
  return rc == ERROR_NOT_DOS_DISK || rc == ERROR_ACCESS_DENIED || rc == ERROR_DRIVE_LOCKED ||
         rc == ERROR_SHARING_VIOLATION || rc == ERROR_SHARING_BUFFER_EXCEEDED;
}

}  // namespace

APIRET SetPathAttributes(PCSZ pszPath, ULONG ulAttributes) {
  if (!pszPath || !pszPath[0]) return ERROR_INVALID_DATA;
  CHAR szFull[CCHMAXPATH];
  APIRET rc = DosQueryPathInfo(pszPath, FIL_QUERYFULLNAME, szFull, sizeof szFull);
  if (rc != NO_ERROR) return rc;
  FILESTATUS3 fs;
  rc = DosQueryPathInfo(szFull, FIL_STANDARD, &fs, sizeof fs);
  if (rc != NO_ERROR) return rc;
  // The record was read first so that its other fields, such as the file times, go back unchanged.
  fs.attrFile = ulAttributes;
  return DosSetPathInfo(szFull, FIL_STANDARD, &fs, sizeof fs, DSPI_WRTTHRU);
}

APIRET DeleteFiles(PCSZ pszDir, PCSZ pszPattern) {
  if (!pszDir || !pszDir[0]) return ERROR_ACCESS_DENIED;
  CHAR szSearch[CCHMAXPATH];
  if ((size_t)snprintf(szSearch, sizeof szSearch, "%s\\%s", pszDir, pszPattern) >= sizeof szSearch)
    return ERROR_FILENAME_EXCED_RANGE;
  HDIR hdir = HDIR_CREATE;
  FILEFINDBUF3 ffb;
  ULONG cFound = 1;
  APIRET rcFind = DosFindFirst(szSearch, &hdir, FILE_READONLY | FILE_HIDDEN | FILE_SYSTEM, &ffb,
                               sizeof ffb, &cFound, FIL_STANDARD);
  if (rcFind != NO_ERROR) return rcFind == ERROR_NO_MORE_FILES ? ERROR_FILE_NOT_FOUND : rcFind;
  APIRET rcDelete = NO_ERROR;
  while (rcFind == NO_ERROR) {
    CHAR szPath[CCHMAXPATH];
    // A name that does not fit the path buffer is left alone: cutting it
    // could name, and delete, another file.
    if ((size_t)snprintf(szPath, sizeof szPath, "%s\\%s", pszDir, ffb.achName) < sizeof szPath) {
      // A file whose attributes are normal already has nothing to reset (and
      // to write through to the disk) before it goes: the unpacked files of
      // a work directory mostly are.
      if (ffb.attrFile & (FILE_READONLY | FILE_HIDDEN | FILE_SYSTEM | FILE_ARCHIVED))
        SetPathAttributes(szPath, FILE_NORMAL);
      rcDelete = DosDelete(szPath);
    }
    cFound = 1;
    rcFind = DosFindNext(hdir, &ffb, sizeof ffb, &cFound);
    if (IsStoppingDeleteCode(rcDelete)) break;
  }
  DosFindClose(hdir);
  return rcFind == ERROR_NO_MORE_FILES ? NO_ERROR : rcDelete;
}

VOID CleanUpWorkDir(PCSZ pszWorkDir) {
  // A second pass for what a passing failure kept (a search or a delete that
  // failed once); what stays after it stays, as a file still in use does.
  for (int iPass = 0; iPass < 2; iPass++) {
    // Emptied only while the name is still the directory this run made or
    // took: not a link put in its place, nor someone else's directory.
    ULONG flTrust = 0;
    APIRET rc = DosQueryPathTrust(pszWorkDir, &flTrust);
    if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND) return;
    if (rc != NO_ERROR) continue;
    if (flTrust & (PATHTRUST_LINK | PATHTRUST_FOREIGN)) return;
    DeleteFiles(pszWorkDir, "*.*");
    if (DosDeleteDir(pszWorkDir) == NO_ERROR) return;
  }
}
