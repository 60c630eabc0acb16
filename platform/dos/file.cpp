// DosOpen, DosRead, DosWrite, DosSetFilePtr, DosClose, DosDelete.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "internal/dirindex.h"
#include "internal/faults.h"
#include "internal/files.h"
#include "internal/hostcharset.h"
#include "internal/hostpath.h"
#include "internal/memfiles.h"
#include "os2/dosfile.h"
#include "os2/errors.h"

using namespace os2;

namespace {

// Whole-drive open ("C:" with OPEN_FLAGS_DASD). The handle stands for the
// drive; only DosDevIOCtl and DosClose use it. Network drives cannot be opened
// as a whole, as on the platform.
APIRET OpenDrive(PCSZ name, PHFILE phf, PULONG pulAction) {
  const Drive* d = FindDrive(name[0]);
  if (!d) return ERROR_INVALID_DRIVE;
  if (d->cls == DriveClass::Remote) return ERROR_NOT_SUPPORTED;
  int fd = open(d->hostDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return ERROR_NOT_READY;  // no medium behind the letter
  auto f = std::make_shared<OpenFile>();
  f->fd = fd;
  f->hostPath = d->hostDir;
  f->fullName = std::string(1, d->letter) + ":";
  f->dasd = true;
  f->driveLetter = d->letter;
  AddFile(f);
  *phf = static_cast<HFILE>(fd);
  if (pulAction) *pulAction = FILE_EXISTED;
  return NO_ERROR;
}

}  // namespace

APIRET os2::OpenFileCommon(PCSZ pszFileName, PHFILE phf, PULONG pulAction, ULONG cbFile,
                           ULONG ulAttribute, ULONG fsOpenFlags, ULONG fsOpenMode,
                           const void* eaList, bool wideEas, PULONG oError) {
  if (!pszFileName || !phf) return ERROR_INVALID_PARAMETER;
  if (pulAction) *pulAction = 0;
  ULONG access = fsOpenMode & 0x7;
  ULONG share = fsOpenMode & 0x70;
  if (access > OPEN_ACCESS_READWRITE) return ERROR_INVALID_ACCESS;
  ULONG ifExists = fsOpenFlags & 0x0F;
  bool createIfNew = (fsOpenFlags & 0xF0) == OPEN_ACTION_CREATE_IF_NEW;
  if (ifExists > OPEN_ACTION_REPLACE_IF_EXISTS || (fsOpenFlags & 0xE0) || (fsOpenFlags & ~0xFFu) ||
      (ifExists == 0 && !createIfNew))
    return ERROR_INVALID_PARAMETER;

  if (fsOpenMode & OPEN_FLAGS_DASD) {
    if (std::isalpha(static_cast<unsigned char>(pszFileName[0])) && pszFileName[1] == ':' &&
        pszFileName[2] == 0)
      return OpenDrive(pszFileName, phf, pulAction);
    return ERROR_INVALID_PARAMETER;
  }
  if (IsMemoryName(pszFileName))
    return MemoryOpen(pszFileName, phf, pulAction, cbFile, ulAttribute, fsOpenFlags, fsOpenMode,
                      eaList, wideEas, oError);

  std::string host, full;
  APIRET rc = MapPathFull(pszFileName, Lookup::ForCreate, host, &full);
  if (rc) return rc;
  if (full.size() == 3) return ERROR_ACCESS_DENIED;  // the root of a drive

  bool wantRead = access != OPEN_ACCESS_WRITEONLY;
  bool wantWrite = access != OPEN_ACCESS_READONLY;
  int fd = -1;
  bool readable = true;  // fd is open for reading too (and so can hold sharing locks)
  ULONG action = 0;
  bool created = false;
  // A name that may be created is first tried as a new file: when there is
  // none of that name (most targets of an expansion), that is the one call it
  // takes; anything of that name (a link included) makes it fail, and the open
  // goes on as for a name that is there.
  if (createIfNew && IsValidNewName(host)) {
    NameChange creation(host, NameChange::kAfterLookup);
    fd = open(host.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_RDWR | O_CLOEXEC | O_NOCTTY,
              IsProgramName(host) ? 0777 : 0666);
    if (fd >= 0) {
      creation.Done(true);
      action = FILE_CREATED;
      created = true;
    } else if (errno != EEXIST) {
      return ErrorFromErrno(errno);
    }
  }
  struct stat lst;
  bool exists = !created && lstat(host.c_str(), &lst) == 0;
  if (exists && S_ISLNK(lst.st_mode)) {
    // A link to an existing file may be opened as that file; it is never
    // written through when the file is replaced or created: the link itself
    // gives way to the new file.
    struct stat tst;
    bool target = stat(host.c_str(), &tst) == 0;
    if (target && ifExists == OPEN_ACTION_FAIL_IF_EXISTS) return ERROR_OPEN_FAILED;
    if (!target || ifExists == OPEN_ACTION_REPLACE_IF_EXISTS) {
      if (!target && !createIfNew) return ERROR_OPEN_FAILED;
      NameChange removal(host);
      if (unlink(host.c_str()) != 0) return ErrorFromErrno(errno);
      removal.Done(false);
      exists = false;
    } else {
      lst = tst;
    }
  }

  if (created) {
    // Made above.
  } else if (exists) {
    if (S_ISDIR(lst.st_mode)) return ERROR_ACCESS_DENIED;
    if (ifExists == OPEN_ACTION_FAIL_IF_EXISTS) return ERROR_OPEN_FAILED;
    bool replace = ifExists == OPEN_ACTION_REPLACE_IF_EXISTS;
    // The platform knows no user who may write a read-only file.
    if ((wantWrite || replace) && IsReadOnly(lst)) return ERROR_ACCESS_DENIED;
    int flags = O_CLOEXEC | O_NOCTTY;
    if (replace) flags |= O_NOFOLLOW;
    // A named pipe would hold the open until someone writes to it; the
    // platform's files never wait to be opened.
    bool special = !S_ISREG(lst.st_mode);
    if (special) flags |= O_NONBLOCK;
    if (wantWrite || replace) {
      fd = open(host.c_str(), flags | O_RDWR);
      if (fd < 0 && errno == EACCES && !wantRead) {
        fd = open(host.c_str(), flags | O_WRONLY);
        readable = false;
      }
    } else {
      fd = open(host.c_str(), flags | O_RDONLY);
    }
    if (fd < 0) return ErrorFromErrno(errno);
    if (special) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    action = replace ? FILE_TRUNCATED : FILE_EXISTED;
    wantWrite = wantWrite || replace;
  } else {
    if (!createIfNew) return ERROR_OPEN_FAILED;
    if (!IsValidNewName(host)) return ERROR_INVALID_NAME;
    mode_t perm = IsProgramName(host) ? 0777 : 0666;
    NameChange creation(host);
    fd = open(host.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_RDWR | O_CLOEXEC | O_NOCTTY, perm);
    if (fd < 0) return ErrorFromErrno(errno);
    creation.Done(true);
    action = FILE_CREATED;
    created = true;
  }

  // Anything that fails from here on leaves no trace of a file it created.
  auto fail = [&](APIRET code) {
    close(fd);
    if (created) {
      NameChange removal(host);
      if (unlink(host.c_str()) == 0) removal.Done(false);
    }
    return code;
  };
  ShareRequest req{access != OPEN_ACCESS_WRITEONLY, wantWrite,
                   share == OPEN_SHARE_DENYREAD || share == OPEN_SHARE_DENYREADWRITE,
                   share == OPEN_SHARE_DENYWRITE || share == OPEN_SHARE_DENYREADWRITE};
  rc = AcquireShare(fd, readable, req);
  if (rc) return fail(rc);

  if (action != FILE_EXISTED) {
    HostRef ref{fd, host};
    // A list that cannot be applied fails the open before a replaced file
    // loses anything.
    if (eaList) {
      rc = CheckEaList(ref, eaList, wideEas, oError);
      if (rc) return fail(rc);
    }
    // A file just created is empty already. Cutting it to 0 again would not
    // change it, but would make the host flush all of it at its close as if
    // it had replaced an older file.
    if (!(created && cbFile == 0) && ftruncate(fd, static_cast<off_t>(cbFile)) != 0)
      return fail(ErrorFromErrno(errno));
    // A replaced file is a new file: the old one's attributes do not survive.
    if (action == FILE_TRUNCATED) {
      rc = RemoveAllEas(ref);
      if (rc) return fail(rc);
    }
    if (eaList) {
      rc = wideEas ? ApplyFea2List(ref, static_cast<const FEA2LIST*>(eaList), oError)
                   : ApplyFeaList(ref, eaList, oError);
      if (rc) return fail(rc);
    }
    struct stat st;
    if (fstat(fd, &st) != 0) return fail(ErrorFromErrno(errno));
    if (action == FILE_TRUNCATED && IsProgramName(host) && !(st.st_mode & 0111)) {
      fchmod(fd, (st.st_mode & 07777) | ((st.st_mode & 0444) >> 2));
      fstat(fd, &st);
    }
    // A file created here carries none of the stored bits yet, unless its EA
    // list (applied above) brought them.
    rc = SetAttributes(ref, st,
                       ulAttribute & (FILE_READONLY | FILE_HIDDEN | FILE_SYSTEM | FILE_ARCHIVED),
                       created && !eaList ? 0 : -1);
    if (rc) return fail(rc);
  }

  auto f = std::make_shared<OpenFile>();
  f->fd = fd;
  f->hostPath = host;
  f->fullName = full;
  f->canRead = access != OPEN_ACCESS_WRITEONLY;
  f->canWrite = access != OPEN_ACCESS_READONLY;
  AddFile(f);
  *phf = static_cast<HFILE>(fd);
  if (pulAction) *pulAction = action;
  return NO_ERROR;
}

APIRET DosOpen(PCSZ pszFileName, PHFILE phf, PULONG pulAction, ULONG cbFile, ULONG ulAttribute,
               ULONG fsOpenFlags, ULONG fsOpenMode, PEAOP2 peaop2) {
  OS2_FAULT_POINT("DosOpen");
  return OpenFileCommon(pszFileName, phf, pulAction, cbFile, ulAttribute, fsOpenFlags,
                        fsOpenMode, peaop2 ? peaop2->fpFEA2List : nullptr, true,
                        peaop2 ? &peaop2->oError : nullptr);
}

APIRET DosClose(HFILE hFile) {
  OS2_FAULT_POINT("DosClose");
  if (IsMemoryHandle(hFile)) return MemoryClose(hFile);
  auto f = RemoveFile(hFile);
  if (!f) {
    if (hFile <= 2 && fcntl(static_cast<int>(hFile), F_GETFD) != -1) {
      close(static_cast<int>(hFile));
      return NO_ERROR;
    }
    return ERROR_INVALID_HANDLE;
  }
  close(f->fd);
  return NO_ERROR;
}

APIRET DosRead(HFILE hFile, PVOID pBuffer, ULONG cbRead, PULONG pcbActual) {
  OS2_FAULT_POINT("DosRead");
  if (IsMemoryHandle(hFile)) return MemoryRead(hFile, pBuffer, cbRead, pcbActual);
  if (pcbActual) *pcbActual = 0;
  auto f = GetFile(hFile);
  if (!f) return ERROR_INVALID_HANDLE;
  if (!f->canRead || f->dasd) return ERROR_ACCESS_DENIED;
  if (!pBuffer && cbRead) return ERROR_INVALID_ADDRESS;
  ULONG done = 0;
  while (done < cbRead) {
    ssize_t n = read(f->fd, static_cast<char*>(pBuffer) + done, cbRead - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (done) break;
      return ErrorFromErrno(errno);
    }
    if (n == 0) break;
    done += static_cast<ULONG>(n);
    // A terminal or pipe gives what it has; only files are read to the count.
    if (hFile <= 2 && f->hostPath.empty()) break;
  }
  if (pcbActual) *pcbActual = done;
  return NO_ERROR;
}

APIRET DosWrite(HFILE hFile, const void* pBuffer, ULONG cbWrite, PULONG pcbActual) {
  OS2_FAULT_POINT("DosWrite");
  if (IsMemoryHandle(hFile)) return MemoryWrite(hFile, pBuffer, cbWrite, pcbActual);
  if (pcbActual) *pcbActual = 0;
  auto f = GetFile(hFile);
  if (!f) return ERROR_INVALID_HANDLE;
  if (!f->canWrite || f->dasd) return ERROR_ACCESS_DENIED;
  if (!pBuffer && cbWrite) return ERROR_INVALID_ADDRESS;
  // Text for standard output and error goes in the host's character set.
  const char* data = static_cast<const char*>(pBuffer);
  ULONG cbData = cbWrite;
  std::string console;
  if (f->hostPath.empty() && IsConsole(f->fd)) {
    console = ConsoleText(f->fd, std::string_view(data, cbWrite));
    data = console.data();
    cbData = static_cast<ULONG>(console.size());
  }
  ULONG done = 0;
  while (done < cbData) {
    ssize_t n = write(f->fd, data + done, cbData - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A full disk is a short write, as on the platform: the caller sees fewer
      // bytes written than it gave.
      if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) break;
      if (done) break;
      return ErrorFromErrno(errno);
    }
    done += static_cast<ULONG>(n);
  }
  if (WriteVerify() && done && !f->hostPath.empty()) fdatasync(f->fd);
  if (done == cbData) done = cbWrite;  // all of the caller's text is out
  if (pcbActual) *pcbActual = done < cbWrite ? done : cbWrite;
  return NO_ERROR;
}

APIRET DosSetFilePtr(HFILE hFile, LONG ib, ULONG method, PULONG ibActual) {
  OS2_FAULT_POINT("DosSetFilePtr");
  if (IsMemoryHandle(hFile)) return MemorySetFilePtr(hFile, ib, method, ibActual);
  auto f = GetFile(hFile);
  if (!f) return ERROR_INVALID_HANDLE;
  if (f->dasd) return ERROR_ACCESS_DENIED;
  off_t base;
  switch (method) {
    case FILE_BEGIN: base = 0; break;
    case FILE_CURRENT: base = lseek(f->fd, 0, SEEK_CUR); break;
    case FILE_END: {
      struct stat st;
      base = fstat(f->fd, &st) == 0 ? st.st_size : -1;
      break;
    }
    default: return ERROR_INVALID_FUNCTION;
  }
  if (base < 0) return ErrorFromErrno(errno);
  off_t pos = base + ib;
  if (pos < 0) return ERROR_NEGATIVE_SEEK;
  if (lseek(f->fd, pos, SEEK_SET) < 0) return ErrorFromErrno(errno);
  if (ibActual) *ibActual = static_cast<ULONG>(pos);
  return NO_ERROR;
}

APIRET DosDelete(PCSZ pszFile) {
  OS2_FAULT_POINT("DosDelete");
  if (IsMemoryName(pszFile)) return MemoryDelete(pszFile);
  std::string host;
  APIRET rc = MapPath(pszFile, Lookup::Existing, host);
  if (rc) return rc;
  struct stat st;
  if (lstat(host.c_str(), &st) != 0) return ErrorFromErrno(errno);
  if (S_ISDIR(st.st_mode)) return ERROR_ACCESS_DENIED;
  if (!S_ISLNK(st.st_mode)) {
    if (IsReadOnly(st)) return ERROR_ACCESS_DENIED;
    // An open file (a running program among them) cannot be deleted.
    if (FileInUse(host)) return ERROR_SHARING_VIOLATION;
  }
  NameChange removal(host);
  if (unlink(host.c_str()) != 0) return ErrorFromErrno(errno);
  removal.Done(false);
  return NO_ERROR;
}
