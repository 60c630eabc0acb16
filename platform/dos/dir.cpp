// DosCreateDir, DosDeleteDir, DosQueryPathTrust, DosQueryCurrentDisk, DosQueryCurrentDir.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "internal/dirindex.h"
#include "internal/faults.h"
#include "internal/files.h"
#include "internal/hostpath.h"
#include "os2/dosfile.h"
#include "os2/errors.h"

using namespace os2;

// Directory calls run on host paths: MapPath turns the caller's path into one, and lstat, mkdir or
// rmdir then work on the result. A NameChange is set up before a directory is made or removed, and
// its Done is called only after the host call has succeeded. CreateDirectory makes the directory
// first, because the EAs need something to be set on, and takes it away again if they cannot be
// applied. The current-disk and current-directory queries rest on CurrentLocation and the drive
// letters instead.
APIRET os2::CreateDirectory(PCSZ pszDirName, PEAOP2 peaop2) {
  std::string host;
  APIRET rc = MapPath(pszDirName, Lookup::ForCreate, host);
  if (rc) return rc;
  struct stat st;
  if (lstat(host.c_str(), &st) == 0) return ERROR_ACCESS_DENIED;  // as the platform answers
  if (!IsValidNewName(host)) return ERROR_INVALID_NAME;
  NameChange creation(host);
  if (mkdir(host.c_str(), 0777) != 0) return ErrorFromErrno(errno);
  creation.Done(true);
  if (peaop2 && peaop2->fpFEA2List) {
    ChangeTarget target;
    rc = target.Open(host);
    if (!rc) rc = ApplyFea2List(target.Ref(), peaop2->fpFEA2List, &peaop2->oError);
    if (rc) {
      // The caller gets the EA error even when this rmdir fails too; Done(false) is reported only
      // if the directory is really gone.
      NameChange removal(host);
      if (rmdir(host.c_str()) == 0) removal.Done(false);
      return rc;
    }
  }
  return NO_ERROR;
}

// The fault point sits in this wrapper, so a direct call of CreateDirectory does not pass it.
APIRET DosCreateDir(PCSZ pszDirName, PEAOP2 peaop2) {
  OS2_FAULT_POINT("DosCreateDir");
  return CreateDirectory(pszDirName, peaop2);
}

APIRET DosDeleteDir(PCSZ pszDir) {
  OS2_FAULT_POINT("DosDeleteDir");
  std::string host;
  APIRET rc = MapPath(pszDir, Lookup::Existing, host);
  if (rc) return rc;
  struct stat st;
  if (lstat(host.c_str(), &st) != 0) return ErrorFromErrno(errno);
  // lstat does not follow a final symbolic link, so a link to a directory is refused here as well.
  if (!S_ISDIR(st.st_mode)) return ERROR_PATH_NOT_FOUND;
  // The root of a drive and the current directory cannot be removed.
  for (const auto& d : DriveTable())
    if (d.hostDir == host) return ERROR_ACCESS_DENIED;
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd)) {
    char real[4096];
    // getcwd gives a path free of symbolic links, so host has to be resolved before the two can be
    // compared.
    if (realpath(host.c_str(), real) && std::strcmp(real, cwd) == 0) return ERROR_CURRENT_DIRECTORY;
  }
  // rmdir goes by the permissions of the parent directory, so the directory's own state has to be
  // tested here.
  if (IsReadOnly(st)) return ERROR_ACCESS_DENIED;
  // Some hosts say EEXIST for a directory that still holds entries.
  NameChange removal(host);
  if (rmdir(host.c_str()) != 0) return ErrorFromErrno(errno == EEXIST ? ENOTEMPTY : errno);
  removal.Done(false);
  return NO_ERROR;
}

APIRET DosQueryPathTrust(PCSZ pszPath, PULONG pflTrust) {
  OS2_FAULT_POINT("DosQueryPathTrust");
  if (!pflTrust) return ERROR_INVALID_PARAMETER;
  std::string host;
  APIRET rc = MapPath(pszPath, Lookup::Existing, host);
  if (rc) return rc;
  struct stat st;
  if (lstat(host.c_str(), &st) != 0) return ErrorFromErrno(errno);
  ULONG fl = 0;
  if (S_ISLNK(st.st_mode)) fl |= PATHTRUST_LINK;
  if (st.st_uid != geteuid()) fl |= PATHTRUST_FOREIGN;
  if (st.st_mode & (S_IWGRP | S_IWOTH)) fl |= PATHTRUST_OTHERSWRITE;
  *pflTrust = fl;
  return NO_ERROR;
}

APIRET DosQueryCurrentDisk(PULONG pdisknum, PULONG plogical) {
  OS2_FAULT_POINT("DosQueryCurrentDisk");
  if (!pdisknum || !plogical) return ERROR_INVALID_PARAMETER;
  ULONG map = 0;
  // Bit 0 stands for A, so a table with A and C gives 0x5.
  for (const auto& d : DriveTable()) map |= 1u << (d.letter - 'A');
  char letter = 0;
  std::string dir;
  *pdisknum = CurrentLocation(letter, dir) ? static_cast<ULONG>(letter - 'A' + 1) : 0;
  *plogical = map;
  return NO_ERROR;
}

APIRET DosQueryCurrentDir(ULONG disknum, PBYTE pBuf, PULONG pcbBuf) {
  OS2_FAULT_POINT("DosQueryCurrentDir");
  if (!pcbBuf) return ERROR_INVALID_PARAMETER;
  char letter = 0;
  std::string dir;
  bool have = CurrentLocation(letter, dir);
  if (disknum != 0) {
    if (disknum > 26 || !FindDrive(static_cast<char>('A' + disknum - 1)))
      return ERROR_INVALID_DRIVE;
    // A drive that is not the current one is at its root.
    if (!have || letter != static_cast<char>('A' + disknum - 1)) dir.clear();
  } else if (!have) {
    return ERROR_INVALID_DRIVE;
  }
  ULONG need = static_cast<ULONG>(dir.size() + 1);
  // The size counts the final NUL: a directory of four characters needs 5 bytes, a root needs 1. A
  // null buffer serves to ask for the size.
  if (!pBuf || *pcbBuf < need) {
    *pcbBuf = need;
    return ERROR_BUFFER_OVERFLOW;
  }
  std::memcpy(pBuf, dir.c_str(), need);
  *pcbBuf = need;
  return NO_ERROR;
}
