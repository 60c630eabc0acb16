// Dropping the unpacker carried in our resources and running it.
#include "install.h"

#include <cstdio>
#include <cstring>

USHORT WriteResourceToFile(USHORT idResource, PCSZ pszFile) {
  PVOID pResource = NULL;
  APIRET rc = DosGetResource(NULLHANDLE, RT_UNPACKER, idResource, &pResource);
  if (rc != NO_ERROR) return (USHORT)rc;
  ULONG cbResource = 0;
  rc = DosQueryResourceSize(NULLHANDLE, RT_UNPACKER, idResource, &cbResource);
  if (rc != NO_ERROR) return (USHORT)rc;
  HFILE hf = 0;
  ULONG ulAction = 0;
  rc = DosOpen(pszFile, &hf, &ulAction, cbResource, FILE_NORMAL,
               OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_REPLACE_IF_EXISTS,
               OPEN_FLAGS_FAIL_ON_ERROR | OPEN_FLAGS_SEQUENTIAL | OPEN_SHARE_DENYREADWRITE |
                   OPEN_ACCESS_WRITEONLY,
               NULL);
  if (rc != NO_ERROR) return (USHORT)rc;
  ULONG cbWritten = 0;
  rc = DosWrite(hf, pResource, cbResource, &cbWritten);
  // A short write leaves a truncated program behind; the platform's way of
  // saying that the medium took less than it was given is a full disk.
  if (rc == NO_ERROR && cbWritten < cbResource) rc = ERROR_DISK_FULL;
  // A failed close may not have stored everything, and may leave the handle
  // open, and with it the file that the clean-up has to delete: one more try.
  APIRET rcClose = DosClose(hf);
  if (rcClose != NO_ERROR) DosClose(hf);
  if (rc == NO_ERROR) rc = rcClose;
  return (USHORT)rc;
}

USHORT RunUnpacker(PCSZ pszUnpacker, PCSZ pszPackedFile, PCSZ pszWorkDir) {
  // The program name, NUL, the two paths in double quotes (so that a medium
  // in a directory whose name holds a blank works), NUL, NUL.
  CHAR achArgs[3 * (CCHMAXPATH + 3) + 4];
  memset(achArgs, 0, sizeof achArgs);
  size_t cchName = strlen(pszUnpacker);
  int cchArgs = snprintf(achArgs + cchName + 1, sizeof achArgs - cchName - 2, "\"%s\" \"%s\"",
                         pszPackedFile, pszWorkDir);
  if (cchName + 1 + (size_t)cchArgs + 2 > sizeof achArgs) return IERR_EXEC_FAILED;
  memcpy(achArgs, pszUnpacker, cchName);

  CHAR szFailName[80];
  RESULTCODES res = {0, 0};
  APIRET rc = DosExecPgm(szFailName, sizeof szFailName, EXEC_SYNC, achArgs, NULL, &res, pszUnpacker);
  if (rc == ERROR_NOT_ENOUGH_MEMORY) return IERR_NO_MEMORY;
  if (rc != NO_ERROR) return IERR_EXEC_FAILED;
  if (res.codeTerminate != TC_EXIT) return IERR_UNPACK_ABENDED;
  switch (res.codeResult) {
    case 0: return 0;
    case 1: return IERR_PACKED_FILE_MISSING;
    case 2: return IERR_FILE_IN_USE;
    default: return IERR_UNPACK_FAILED;
  }
}
