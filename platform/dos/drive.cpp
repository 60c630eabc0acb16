// DosQueryFSInfo and the disk device request that gets device parameters.
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>

#include "internal/faults.h"
#include "internal/files.h"
#include "internal/hostpath.h"
#include "os2/dosfile.h"
#include "os2/errors.h"

using namespace os2;

namespace {

constexpr unsigned long long kSector = 512;

// Totals and free space of a drive in bytes: the host file system's, with the
// free space (and the size, which is never less) capped by free= when the table
// gives it.
APIRET DriveSpace(const Drive& d, unsigned long long& total, unsigned long long& avail) {
  struct statvfs vfs;
  if (statvfs(d.hostDir.c_str(), &vfs) != 0) return ERROR_NOT_READY;
  unsigned long long unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
  total = static_cast<unsigned long long>(vfs.f_blocks) * unit;
  avail = static_cast<unsigned long long>(vfs.f_bavail) * unit;
  if (d.hasFreeCap) {
    if (avail > d.freeCap) avail = d.freeCap;
    if (total > d.freeCap) total = d.freeCap;
  }
  if (total < avail) total = avail;
  return NO_ERROR;
}

const Drive* DriveOfNumber(ULONG disknum) {
  if (disknum == 0) {
    char letter;
    std::string dir;
    if (!CurrentLocation(letter, dir)) return nullptr;
    return FindDrive(letter);
  }
  if (disknum > 26) return nullptr;
  return FindDrive(static_cast<char>('A' + disknum - 1));
}

}  // namespace

// FSALLOCATE: 512-byte sectors, and sectors per unit doubled until the unit
// counts fit 32 bits. A free space that is not a whole number of sectors (a
// free= value such as 1500000) is reported in 1-byte sectors instead, so that
// units x sectors x bytes gives it exactly.
APIRET DosQueryFSInfo(ULONG disknum, ULONG infolevel, PVOID pBuf, ULONG cbBuf) {
  OS2_FAULT_POINT("DosQueryFSInfo");
  const Drive* d = DriveOfNumber(disknum);
  if (!d) return ERROR_INVALID_DRIVE;
  if (infolevel != FSIL_ALLOC) return ERROR_INVALID_LEVEL;
  if (!pBuf) return ERROR_INVALID_PARAMETER;
  if (cbBuf < sizeof(FSALLOCATE)) return ERROR_BUFFER_OVERFLOW;
  unsigned long long total = 0, avail = 0;
  APIRET rc = DriveSpace(*d, total, avail);
  if (rc) return rc;
  unsigned long long sector = (total % kSector == 0 && avail % kSector == 0) ? kSector : 1;
  unsigned long long perUnit = 1;
  while (total / (sector * perUnit) > 0xFFFFFFFFull) perUnit *= 2;
  FSALLOCATE fa{};
  fa.idFileSystem = 0;
  fa.cSectorUnit = static_cast<ULONG>(perUnit);
  fa.cUnit = static_cast<ULONG>(total / (sector * perUnit));
  fa.cUnitAvail = static_cast<ULONG>(avail / (sector * perUnit));
  fa.cbSector = static_cast<USHORT>(sector);
  std::memcpy(pBuf, &fa, sizeof fa);
  return NO_ERROR;
}

// Device parameters (category 8, function 0x63) of a whole-drive handle,
// answered per drive class so that programs classify drives as they would on
// the platform's hardware:
//   fixed      device type 5 (fixed disk), not removable, no change line,
//              media 0xF8, 255 heads, 63 sectors per track
//   removable  device type 5 with the change line and not the non-removable
//              bit: a removable hard disk
//   floppy     device type 2 (3.5-inch), two heads, 18 sectors, 80 cylinders,
//              media 0xF0, change line
//   cdrom      device type 8 (optical), change line, media 0xF0
// Network drives have no answer: their whole-drive open already fails (50).
APIRET DosDevIOCtl(HFILE hDevice, ULONG category, ULONG function, PVOID pParams,
                   ULONG cbParmLenMax, PULONG pcbParmLen, PVOID pData, ULONG cbDataLenMax,
                   PULONG pcbDataLen) {
  OS2_FAULT_POINT("DosDevIOCtl");
  auto f = GetFile(hDevice);
  if (!f) return ERROR_INVALID_HANDLE;
  if (category != IOCTL_DISK) return ERROR_INVALID_CATEGORY;
  if (!f->dasd) return ERROR_INVALID_FUNCTION;
  if (function != DSK_GETDEVICEPARAMS) return ERROR_NOT_SUPPORTED;
  if (!pParams || cbParmLenMax < 1) return ERROR_INVALID_PARAMETER;
  BYTE which = *static_cast<PBYTE>(pParams);
  if (which > 1) return ERROR_INVALID_PARAMETER;  // 0 recommended, 1 current medium
  if (!pData || cbDataLenMax < sizeof(BIOSPARAMETERBLOCK)) return ERROR_BUFFER_OVERFLOW;
  const Drive* d = FindDrive(f->driveLetter);
  if (!d) return ERROR_INVALID_DRIVE;

  BIOSPARAMETERBLOCK bpb{};
  bpb.usBytesPerSector = 512;
  bpb.cFATs = 2;
  bpb.usReservedSectors = 1;
  switch (d->cls) {
    case DriveClass::Fixed:
    case DriveClass::Removable: {
      unsigned long long total = 0, avail = 0;
      if (DriveSpace(*d, total, avail) != NO_ERROR) return ERROR_NOT_READY;
      unsigned long long sectors = total / 512;
      bpb.bSectorsPerCluster = 8;
      bpb.bMedia = 0xF8;
      bpb.usSectorsPerTrack = 63;
      bpb.cHeads = 255;
      bpb.cHiddenSectors = 63;
      bpb.cLargeSectors = sectors > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<ULONG>(sectors);
      unsigned long long cyl = sectors / (255ull * 63ull);
      bpb.cCylinders = static_cast<USHORT>(cyl > 0xFFFF ? 0xFFFF : cyl);
      bpb.bDeviceType = DEVTYPE_FIXED;
      bpb.fsDeviceAttr = d->cls == DriveClass::Fixed ? 0x0001 : 0x0002;
      break;
    }
    case DriveClass::Floppy:
      bpb.bSectorsPerCluster = 1;
      bpb.cRootEntries = 224;
      bpb.cSectors = 2880;
      bpb.bMedia = 0xF0;
      bpb.usSectorsPerFAT = 9;
      bpb.usSectorsPerTrack = 18;
      bpb.cHeads = 2;
      bpb.cCylinders = 80;
      bpb.bDeviceType = DEVTYPE_35;
      bpb.fsDeviceAttr = 0x0002;
      break;
    case DriveClass::CdRom:
      bpb.usBytesPerSector = 2048;
      bpb.bSectorsPerCluster = 1;
      bpb.bMedia = 0xF0;
      bpb.usSectorsPerTrack = 1;
      bpb.cHeads = 1;
      bpb.bDeviceType = DEVTYPE_CDROM;
      bpb.fsDeviceAttr = 0x0002;
      break;
    case DriveClass::Remote:
      return ERROR_NOT_SUPPORTED;
  }
  std::memcpy(pData, &bpb, sizeof bpb);
  if (pcbParmLen) *pcbParmLen = 1;
  if (pcbDataLen) *pcbDataLen = sizeof bpb;
  return NO_ERROR;
}
