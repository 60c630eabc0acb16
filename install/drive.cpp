// Choosing the work drive: the fixed disk with the most free space.
#include "install.h"

#include <cstring>

// Sorts drives into classes, measures free space and picks the work drive from both. FindWorkDrive
// tries the letters C to Z that exist, keeps those classed here as fixed, and remembers the one
// with the most room. Without any fixed disk it takes the drive of QueryInstallDir, which in turn
// falls back on the boot drive. Drives are probed with hard-error popups off, so that a drive that
// is not ready returns a code instead of stopping for the user.
USHORT QueryDriveClass(CHAR chDrive) {
  CHAR szDrive[3] = {chDrive, ':', '\0'};
  HFILE hf = 0;
  ULONG ulAction = 0;
  // OPEN_FLAGS_DASD opens the drive itself as one object, as the device query below needs, not a
  // file on it.
  APIRET rc = DosOpen(szDrive, &hf, &ulAction, 0, FILE_NORMAL,
                      OPEN_ACTION_FAIL_IF_NEW | OPEN_ACTION_OPEN_IF_EXISTS,
                      OPEN_FLAGS_DASD | OPEN_FLAGS_FAIL_ON_ERROR | OPEN_SHARE_DENYNONE |
                          OPEN_ACCESS_READONLY,
                      NULL);
  if (rc != NO_ERROR) {
    // These codes show that a drive is there although it cannot be opened now, so it is not
    // reported as absent.
    if (rc == ERROR_NOT_READY || rc == ERROR_SHARING_VIOLATION || rc == ERROR_DISK_CHANGE)
      return DRIVE_REMOVABLE;
    return DRIVE_ABSENT;
  }
  BYTE bCommand = 1;  // the medium currently in the drive
  ULONG cbParam = sizeof bCommand;
  BIOSPARAMETERBLOCK bpb;
  memset(&bpb, 0, sizeof bpb);
  ULONG cbData = sizeof bpb;
  rc = DosDevIOCtl(hf, IOCTL_DISK, DSK_GETDEVICEPARAMS, &bCommand, sizeof bCommand, &cbParam, &bpb,
                   sizeof bpb, &cbData);
  DosClose(hf);
  if (rc == ERROR_NOT_SUPPORTED) return DRIVE_ABSENT;
  if (rc != NO_ERROR) return DRIVE_REMOVABLE;
  switch (bpb.bDeviceType) {
    case DEVTYPE_48TPI:
    case DEVTYPE_UNKNOWN:
      return (bpb.cHeads == 1 && bpb.bMedia == 0xF8) ? DRIVE_ONE_HEAD : DRIVE_REMOVABLE;
    case DEVTYPE_FIXED:
      return (bpb.fsDeviceAttr & 0x0002) ? DRIVE_REMOVABLE : DRIVE_FIXED;
    default:
      return DRIVE_REMOVABLE;
  }
}

// Returns 1 for success and 0 for failure, unlike the APIRET routines here. On failure *pulFree
// stays untouched. Drives count from 1 for A.
ULONG QueryFreeSpace(ULONG ulDrive, PULONG pulFree) {
  FSALLOCATE fsa;
  if (DosQueryFSInfo(ulDrive, FSIL_ALLOC, &fsa, sizeof fsa) != NO_ERROR) return 0;
  // A disk with more free bytes than 32 bits hold counts as the most there is,
  // rather than as whatever the product would wrap to.
  unsigned long long ullFree = (unsigned long long)fsa.cUnitAvail * fsa.cSectorUnit * fsa.cbSector;
  *pulFree = ullFree > 0xFFFFFFFFull ? 0xFFFFFFFFu : (ULONG)ullFree;
  return 1;
}

APIRET QueryBootDrive(PSZ pszDrive) {
  ULONG ulBoot = 0;
  APIRET rc = DosQuerySysInfo(QSV_BOOT_DRIVE, QSV_BOOT_DRIVE, &ulBoot, sizeof ulBoot);
  if (rc != NO_ERROR) return rc;
  // Gives the bare letter without a colon, so two bytes are enough: boot drive 3 becomes "C".
  pszDrive[0] = (CHAR)('A' + ulBoot - 1);
  pszDrive[1] = '\0';
  return NO_ERROR;
}

ULONG QueryInstallDir(PSZ pszDir) {
  PSZ pszValue = NULL;
  if (DosScanEnv("KLVINSTDIR", &pszValue) == NO_ERROR && pszValue) {
    size_t cch = strlen(pszValue);
    if (cch >= CCH_PATHBUF) cch = CCH_PATHBUF - 1;
    memcpy(pszDir, pszValue, cch);
    pszDir[cch] = '\0';
    // The semicolon must go first, since it may hide a backslash: "D:\SYS\;" becomes "D:\SYS". At
    // most one of each is removed.
    if (cch > 0 && pszDir[cch - 1] == ';') pszDir[--cch] = '\0';
    if (cch > 0 && pszDir[cch - 1] == '\\') pszDir[--cch] = '\0';
    return 0;
  }
  CHAR szBoot[2];
  if (QueryBootDrive(szBoot) != NO_ERROR) strcpy(szBoot, "C");
  strcpy(pszDir, szBoot);
  strcat(pszDir, ":\\OS2\\SYSTEM");
  return 0;
}

USHORT FindWorkDrive(ULONG ulRequired, PSZ pszDrive) {
  DosError(FERR_DISABLEHARDERR | FERR_DISABLEEXCEPTION);
  pszDrive[0] = '\0';
  ULONG ulCurrent = 0, ulMap = 0;
  DosQueryCurrentDisk(&ulCurrent, &ulMap);
  ULONG ulBest = 0;
  BOOL fFixedSeen = FALSE;
  for (ULONG ulDrive = 2; ulDrive <= 25; ulDrive++) {
    // Bit 0 of the map is A, so index 2 is C.
    if (!(ulMap & (1UL << ulDrive))) continue;
    CHAR chDrive = (CHAR)('A' + ulDrive);
    if (QueryDriveClass(chDrive) != DRIVE_FIXED) continue;
    fFixedSeen = TRUE;
    ULONG ulFree = 0;
    // The query counts from 1, hence the + 1. The strict comparison keeps the earlier letter when
    // two drives have equal space.
    if (QueryFreeSpace(ulDrive + 1, &ulFree) && ulFree >= ulRequired && ulFree > ulBest) {
      pszDrive[0] = chDrive;
      pszDrive[1] = ':';
      pszDrive[2] = '\0';
      ulBest = ulFree;
    }
  }
  // Used only if no fixed disk was seen; fixed disks that are merely too full lead to
  // IERR_NO_WORK_DRIVE. The space on this fallback drive is not checked.
  if (!fFixedSeen) {
    CHAR szDir[CCH_PATHBUF];
    QueryInstallDir(szDir);
    if (szDir[0]) {
      pszDrive[0] = szDir[0];
      pszDrive[1] = ':';
      pszDrive[2] = '\0';
    }
  }
  DosError(FERR_ENABLEHARDERR | FERR_DISABLEEXCEPTION);
  return pszDrive[0] ? 0 : IERR_NO_WORK_DRIVE;
}
