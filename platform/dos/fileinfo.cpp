// DosQueryFileInfo, DosSetFileInfo, DosQueryPathInfo, DosSetPathInfo.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>

#include <cerrno>
#include <cstring>

#include "internal/faults.h"
#include "internal/files.h"
#include "internal/hostpath.h"
#include "internal/memfiles.h"
#include "os2/dosfile.h"
#include "os2/errors.h"

using namespace os2;

namespace {

// Queries and changes file information for the 32-bit calls, by handle or by path. Each call
// reduces its file to a HostRef and hands it to QueryInfo or SetInfo, which choose the record by
// level. Handle calls pass memory handles on before looking in the table of open files, and refuse
// whole-drive handles. Status records are built in a local and copied out at the end, so a failure
// leaves the caller's buffer alone; the EA list level works directly on the caller's EAOP2.
// Changes by path go through a ChangeTarget and are refused while the file is in use.
APIRET QueryInfo(const HostRef& ref, ULONG level, PVOID pInfo, ULONG cbInfo) {
  if (!pInfo) return ERROR_INVALID_PARAMETER;
  struct stat st;
  switch (level) {
    case FIL_STANDARD: {
      if (cbInfo < sizeof(FILESTATUS3)) return ERROR_BUFFER_OVERFLOW;
      if (StatRef(ref, st) != 0) return ErrorFromErrno(errno);
      FILESTATUS3 fs;
      FillStatus3(st, QueryAttributes(ref, st), fs);
      std::memcpy(pInfo, &fs, sizeof fs);
      return NO_ERROR;
    }
    case FIL_QUERYEASIZE: {
      if (cbInfo < sizeof(FILESTATUS4)) return ERROR_BUFFER_OVERFLOW;
      if (StatRef(ref, st) != 0) return ErrorFromErrno(errno);
      FILESTATUS3 fs;
      FillStatus3(st, QueryAttributes(ref, st), fs);
      FILESTATUS4 fs4;
      // FILESTATUS4 starts with the fields of FILESTATUS3; cbList, set below, is the part this
      // copy does not fill.
      std::memcpy(&fs4, &fs, sizeof fs);
      ULONG cbList = 0;
      APIRET rc = QueryEaListSize(ref, cbList, true);
      if (rc) return rc;
      fs4.cbList = cbList;
      std::memcpy(pInfo, &fs4, sizeof fs4);
      return NO_ERROR;
    }
    case FIL_QUERYEASFROMLIST: {
      if (cbInfo < sizeof(EAOP2)) return ERROR_BUFFER_OVERFLOW;
      auto* op = static_cast<PEAOP2>(pInfo);
      op->oError = 0;
      return QueryFea2List(ref, op->fpGEA2List, op->fpFEA2List);
    }
    default:
      return ERROR_INVALID_LEVEL;
  }
}

// `st` is the file's status as the change starts.
APIRET SetInfo(const HostRef& ref, const struct stat& st, ULONG level, PVOID pInfo, ULONG cbInfo) {
  if (!pInfo) return ERROR_INVALID_PARAMETER;
  switch (level) {
    case FIL_STANDARD: {
      // The 16-bit record (attribute word of 16 bits) is accepted too: the
      // fields before it are the same.
      if (cbInfo < offsetof(FILESTATUS3, attrFile) + sizeof(USHORT)) 
        return ERROR_BUFFER_OVERFLOW;
      // Zeroed first, since a short record leaves the end of attrFile unwritten.
      FILESTATUS3 fs{};
      // Bytes beyond the full record are ignored, so a larger buffer is fine.
      std::memcpy(&fs, pInfo, cbInfo < sizeof fs ? cbInfo : sizeof fs);
      // A length between the two record sizes would bring in part of the upper half. One byte
      // short of the full record copies three bytes of attrFile, and the mask drops the third.
      if (cbInfo < sizeof fs) fs.attrFile &= 0xFFFF;
      // Tested before anything is changed, so a bad attribute word leaves the times alone too.
      if (fs.attrFile & ~static_cast<ULONG>(FILE_READONLY | FILE_HIDDEN | FILE_SYSTEM |
                                             FILE_ARCHIVED | FILE_DIRECTORY))
        return ERROR_INVALID_PARAMETER;
      // Only the last write and last access stamps are taken; the creation stamp and the sizes in
      // the record are ignored. If this fails, the attributes stay untouched.
      APIRET rc = SetTimes(ref, fs.fdateLastWrite, fs.ftimeLastWrite, fs.fdateLastAccess,
                           fs.ftimeLastAccess);
      if (rc) return rc;
      // FILE_DIRECTORY is accepted above but dropped here, as it is not an attribute to store.
      return SetAttributes(ref, st, fs.attrFile & ~static_cast<ULONG>(FILE_DIRECTORY));
    }
    case FIL_QUERYEASIZE: {
      if (cbInfo < sizeof(EAOP2)) return ERROR_BUFFER_OVERFLOW;
      // When setting, this level takes an EAOP2 with the list to apply, not the FILESTATUS4 that
      // the query returns.
      auto* op = static_cast<PEAOP2>(pInfo);
      return ApplyFea2List(ref, op->fpFEA2List, &op->oError);
    }
    default:
      return ERROR_INVALID_LEVEL;
  }
}

}  // namespace

APIRET DosQueryFileInfo(HFILE hf, ULONG ulInfoLevel, PVOID pInfo, ULONG cbInfoBuf) {
  OS2_FAULT_POINT("DosQueryFileInfo");
  if (IsMemoryHandle(hf)) return MemoryQueryFileInfo(hf, ulInfoLevel, pInfo, cbInfoBuf);
  auto f = GetFile(hf);
  if (!f || f->dasd) return ERROR_INVALID_HANDLE;
  return QueryInfo(HostRef{f->fd, f->hostPath}, ulInfoLevel, pInfo, cbInfoBuf);
}

APIRET DosSetFileInfo(HFILE hf, ULONG ulInfoLevel, PVOID pInfoBuf, ULONG cbInfoBuf) {
  OS2_FAULT_POINT("DosSetFileInfo");
  if (IsMemoryHandle(hf)) return MemorySetFileInfo(hf, ulInfoLevel, pInfoBuf, cbInfoBuf);
  auto f = GetFile(hf);
  if (!f || f->dasd) return ERROR_INVALID_HANDLE;
  // Needed even when only times or attributes change, not just for EAs.
  if (!f->canWrite) return ERROR_ACCESS_DENIED;
  struct stat st;
  // Taken from the descriptor, so it describes the open file even if its name has since changed
  // hands.
  if (fstat(f->fd, &st) != 0) return ErrorFromErrno(errno);
  return SetInfo(HostRef{f->fd, f->hostPath}, st, ulInfoLevel, pInfoBuf, cbInfoBuf);
}

APIRET DosQueryPathInfo(PCSZ pszPathName, ULONG ulInfoLevel, PVOID pInfoBuf, ULONG cbInfoBuf) {
  OS2_FAULT_POINT("DosQueryPathInfo");
  // The full name branch writes to the buffer without going through QueryInfo, which has its own
  // check.
  if (!pInfoBuf) return ERROR_INVALID_PARAMETER;
  std::string host, full;
  if (ulInfoLevel == FIL_QUERYFULLNAME) {
    // The full name of a file that need not exist; only the directories on
    // the way must.
    APIRET rc = MapPathFull(pszPathName, Lookup::ForCreate, host, &full);
    if (rc) return rc;
    if (full.size() + 1 > cbInfoBuf) return ERROR_BUFFER_OVERFLOW;
    std::memcpy(pInfoBuf, full.c_str(), full.size() + 1);
    return NO_ERROR;
  }
  APIRET rc = MapPath(pszPathName, Lookup::Existing, host);
  if (rc) return rc;
  // With no open handle, -1 stands in for the descriptor and the host path identifies the file.
  return QueryInfo(HostRef{-1, host}, ulInfoLevel, pInfoBuf, cbInfoBuf);
}

APIRET DosSetPathInfo(PCSZ pszPathName, ULONG ulInfoLevel, PVOID pInfoBuf, ULONG cbInfoBuf,
                      ULONG flOptions) {
  OS2_FAULT_POINT("DosSetPathInfo");
  std::string host;
  APIRET rc = MapPath(pszPathName, Lookup::Existing, host);
  if (rc) return rc;
  // A file open elsewhere cannot have its information changed.
  if (FileInUse(host)) return ERROR_SHARING_VIOLATION;
  ChangeTarget target;
  // Must come before Ref() and Stat(), which supply SetInfo with the file and its status before
  // the change.
  rc = target.Open(host);
  if (rc) return rc;
  rc = SetInfo(target.Ref(), target.Stat(), ulInfoLevel, pInfoBuf, cbInfoBuf);
  // Only a change that succeeded is written through, and only when the caller asked for it.
  if (rc == NO_ERROR && (flOptions & DSPI_WRTTHRU)) target.WriteThrough();
  return rc;
}
