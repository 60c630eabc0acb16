// The 16-bit family interface over the same files as the 32-bit calls.
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "internal/faults.h"
#include "internal/files.h"
#include "internal/hostpath.h"
#include "internal/memfiles.h"
#include "os2/errors.h"
#include "os2/family.h"

namespace os2 {
namespace {
// Gives the 16-bit calls over the same files as the 32-bit ones: each turns its path or handle
// into the arguments of a shared helper and cuts the answer to a 16-bit code. Queries by path and
// by handle meet in QueryInfo16, which picks the record by level; a path query passes -1 as
// descriptor, a handle query passes the open one. The verify flag below is one setting for the
// whole process: DosSetVerify stores it, and DosWrite reads it to decide whether to call fdatasync
// after writing to a file with a host path.
std::atomic<bool> g_verify{false};
}
bool WriteVerify() { return g_verify.load(); }
void SetWriteVerify(bool on) { g_verify = on; }
}  // namespace os2

using namespace os2;

namespace {

// The bits passed on to SetAttributes. FILE_DIRECTORY is left out because DosSetFileMode accepts
// it but must not try to store it.
constexpr ULONG kSettable = FILE_READONLY | FILE_HIDDEN | FILE_SYSTEM | FILE_ARCHIVED;

// Levels 1 to 4 of DosQFileInfo and DosQPathInfo, 16-bit records.
APIRET QueryInfo16(const HostRef& ref, USHORT level, PVOID buf, USHORT cb) {
  if (!buf) return ERROR_INVALID_PARAMETER;
  struct stat st;
  switch (level) {
    case FIL_STANDARD16:
    case FIL_QUERYEASIZE16: {
      // Both levels fill the larger FILESTATUS2; `need` decides how much of it reaches the caller,
      // so the EA size stays behind at the standard level.
      USHORT need = level == FIL_STANDARD16 ? sizeof(FILESTATUS) : sizeof(FILESTATUS2);
      if (cb < need) return ERROR_BUFFER_OVERFLOW;
      if (StatRef(ref, st) != 0) return ErrorFromErrno(errno);
      FILESTATUS3 fs3;
      FillStatus3(st, QueryAttributes(ref, st), fs3);
      FILESTATUS2 fs2{};
      // The copy stops before attrFile because that field is wider in FILESTATUS3; it is narrowed
      // separately on the next line.
      std::memcpy(&fs2, &fs3, offsetof(FILESTATUS3, attrFile));
      fs2.attrFile = static_cast<USHORT>(fs3.attrFile);
      if (level == FIL_QUERYEASIZE16) {
        ULONG cbList = 0;
        APIRET rc = QueryEaListSize(ref, cbList, false);
        if (rc) return rc;
        fs2.cbList = cbList;
      }
      // Written last, so a failed stat or EA query leaves the caller's buffer as it was.
      std::memcpy(buf, &fs2, need);
      return NO_ERROR;
    }
    case FIL_QUERYEASFROMLIST16:
    case FIL_QUERYALLEAS16: {
      if (cb < sizeof(EAOP)) return ERROR_BUFFER_OVERFLOW;
      // Here the buffer is input as well as output: it brings the pointers to the lists.
      auto* op = static_cast<PEAOP>(buf);
      op->oError = 0;
      // A null list means "all EAs" in the call below, so a request by list without one has to be
      // refused here.
      if (level == FIL_QUERYEASFROMLIST16 && !op->fpGEAList) return ERROR_INVALID_PARAMETER;
      return QueryFeaList(ref, level == FIL_QUERYEASFROMLIST16 ? op->fpGEAList : nullptr,
                          op->fpFEAList);
    }
    default:
      return ERROR_INVALID_LEVEL;
  }
}

APIRET16 Narrow(APIRET rc) { return static_cast<APIRET16>(rc); }

}  // namespace

APIRET16 DosQFileMode(PCSZ pszFName, PUSHORT pusAttr, ULONG ulReserved) {
  OS2_FAULT_POINT("DosQFileMode");
  if (!pusAttr) return ERROR_INVALID_PARAMETER;
  std::string host;
  APIRET rc = MapPath(pszFName, Lookup::Existing, host);
  if (rc) return Narrow(rc);
  struct stat st;
  // stat follows links, so a link answers with the attributes of its target.
  if (stat(host.c_str(), &st) != 0) return Narrow(ErrorFromErrno(errno));
  *pusAttr = static_cast<USHORT>(QueryAttributes(HostRef{-1, host}, st));
  return NO_ERROR;
}

APIRET16 DosSetFileMode(PCSZ pszFName, USHORT usAttr, ULONG ulReserved) {
  OS2_FAULT_POINT("DosSetFileMode");
  // Checked before the name is looked at: an unknown bit fails the call even for a missing file.
  if (usAttr & ~(kSettable | FILE_DIRECTORY)) return ERROR_INVALID_PARAMETER;
  if (IsMemoryName(pszFName)) return Narrow(MemorySetFileMode(pszFName, usAttr));
  std::string host;
  APIRET rc = MapPath(pszFName, Lookup::Existing, host);
  if (rc) return Narrow(rc);
  ChangeTarget target;
  // Ref() and Stat() are used only once Open has succeeded.
  rc = target.Open(host);
  if (rc) return Narrow(rc);
  return Narrow(SetAttributes(target.Ref(), target.Stat(), usAttr & kSettable));
}

APIRET16 DosOpen2(PCSZ pszFName, PHFILE phf, PUSHORT pusAction, ULONG ulFSize, USHORT usAttr,
                  USHORT usOpenFlags, ULONG ulOpenMode, PEAOP pEABuf, ULONG ulReserved) {
  OS2_FAULT_POINT("DosOpen2");
  ULONG action = 0;
  // The action goes through a local ULONG because the common open writes 32 bits, more than the
  // caller's USHORT holds. Only the low 16 bits of the mode are passed on, and `false` selects the
  // 16-bit EA list layout.
  APIRET rc = OpenFileCommon(pszFName, phf, &action, ulFSize, usAttr, usOpenFlags,
                             ulOpenMode & 0xFFFF, pEABuf ? pEABuf->fpFEAList : nullptr, false,
                             pEABuf ? &pEABuf->oError : nullptr);
  // Stored on failure too; `action` starts at 0.
  if (pusAction) *pusAction = static_cast<USHORT>(action);
  return Narrow(rc);
}

APIRET16 DosQPathInfo(PCSZ pszPath, USHORT usInfoLevel, PBYTE pInfoBuf, USHORT cbInfoBuf,
                      ULONG ulReserved) {
  OS2_FAULT_POINT("DosQPathInfo");
  if (!pInfoBuf) return ERROR_INVALID_PARAMETER;
  std::string host, full;
  if (usInfoLevel == FIL_QUERYFULLNAME16) {
    APIRET rc = MapPathFull(pszPath, Lookup::ForCreate, host, &full);
    if (rc) return Narrow(rc);
    // The terminating zero counts: C:\A.TXT has 8 characters and needs a buffer of 9 bytes.
    if (full.size() + 1 > cbInfoBuf) return ERROR_BUFFER_OVERFLOW;
    std::memcpy(pInfoBuf, full.c_str(), full.size() + 1);
    return NO_ERROR;
  }
  APIRET rc = MapPath(pszPath, Lookup::Existing, host);
  if (rc) return Narrow(rc);
  return Narrow(QueryInfo16(HostRef{-1, host}, usInfoLevel, pInfoBuf, cbInfoBuf));
}

APIRET16 DosQFileInfo(HFILE hf, USHORT usInfoLevel, PVOID pInfoBuf, USHORT cbInfoBuf) {
  OS2_FAULT_POINT("DosQFileInfo");
  auto f = GetFile(hf);
  // A handle from a whole-drive open has no file behind it to describe.
  if (!f || f->dasd) return ERROR_INVALID_HANDLE;
  if (usInfoLevel == FIL_QUERYFULLNAME16) {
    if (!pInfoBuf) return ERROR_INVALID_PARAMETER;
    if (f->fullName.empty()) return ERROR_INVALID_HANDLE;
    if (f->fullName.size() + 1 > cbInfoBuf) return ERROR_BUFFER_OVERFLOW;
    std::memcpy(pInfoBuf, f->fullName.c_str(), f->fullName.size() + 1);
    return NO_ERROR;
  }
  return Narrow(QueryInfo16(HostRef{f->fd, f->hostPath}, usInfoLevel, pInfoBuf, cbInfoBuf));
}

APIRET16 DosSetFileInfo(HFILE hf, USHORT usInfoLevel, PEAOP pInfoBuf, USHORT cbInfoBuf) {
  OS2_FAULT_POINT("DosSetFileInfo");
  auto f = GetFile(hf);
  if (!f || f->dasd) return ERROR_INVALID_HANDLE;
  if (!f->canWrite) return ERROR_ACCESS_DENIED;
  // The level named for querying the EA size is, when setting, the one that applies an EA list.
  if (usInfoLevel != FIL_QUERYEASIZE16) return ERROR_INVALID_LEVEL;
  if (!pInfoBuf || cbInfoBuf < sizeof(EAOP)) return ERROR_INVALID_PARAMETER;
  return Narrow(ApplyFeaList(HostRef{f->fd, f->hostPath}, pInfoBuf->fpFEAList, &pInfoBuf->oError));
}

APIRET16 DosMkdir(PCSZ pszDirName, ULONG ulReserved) {
  OS2_FAULT_POINT("DosMkdir");
  return Narrow(CreateDirectory(pszDirName, nullptr));
}

APIRET16 DosSetVerify(USHORT fVerifySetting) {
  OS2_FAULT_POINT("DosSetVerify");
  if (fVerifySetting > 1) return ERROR_INVALID_PARAMETER;
  SetWriteVerify(fVerifySetting != 0);
  return NO_ERROR;
}
