// Open files of the layer, their sharing modes, and the file attributes and dates
// kept on host files.
#pragma once
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "os2/dosfile.h"
#include "os2/os2def.h"

namespace os2 {

// ---- handle table ----
// A file handle is the host descriptor number, so the standard handles 0, 1
// and 2 are the host's standard descriptors and need no entry of their own.
struct OpenFile {
  int fd = -1;
  std::string hostPath;
  std::string fullName;   // fully qualified platform name
  bool canRead = false;
  bool canWrite = false;
  bool dasd = false;      // whole-drive handle (OPEN_FLAGS_DASD)
  char driveLetter = 0;
};

void AddFile(std::shared_ptr<OpenFile> file);
// The entry of a handle; the standard handles get a plain read/write entry.
// nullptr for a handle that is not open.
std::shared_ptr<OpenFile> GetFile(HFILE hf);
std::shared_ptr<OpenFile> RemoveFile(HFILE hf);

// ---- sharing ----
struct ShareRequest {
  bool read, write;           // what this open does
  bool denyRead, denyWrite;   // what it refuses to others
};
// Takes the sharing locks of `req` on host descriptor fd (its own open file
// description). ERROR_SHARING_VIOLATION when an open elsewhere (this process or
// another) conflicts; nothing stays locked then.
APIRET AcquireShare(int fd, const ShareRequest& req);
// The same for a descriptor whose access mode the caller knows: `lockable`
// when it is open for reading (a descriptor open for writing only cannot hold
// the shared locks, and such opens go without sharing protection).
APIRET AcquireShare(int fd, bool lockable, const ShareRequest& req);
// True when some open of the layer anywhere holds the file at host path `path`.
bool FileInUse(const std::string& path);

// ---- attributes ----
// Host extended attributes of the layer's own. No platform EA name may contain
// ':', so these never collide with a program's attributes and are left out of
// every EA list.
inline constexpr const char* kAttrXattr = "user.os2:attr";          // one byte: H, S, A bits
inline constexpr const char* kCriticalXattr = "user.os2:critical";  // NUL-separated names

// A host file addressed by descriptor (fd >= 0) or by path. By a name of the
// drive table, a ref serves for reading only, and reads what opening the file
// would: a link in the final component is followed. Changes by name go through
// a ChangeTarget, which never follows it.
struct HostRef {
  int fd;
  std::string path;
};

// The object that the final component of a host path is, held while it is
// changed by name (attributes, dates, extended attributes). It is opened
// without following a link there, and a link is refused, so that nothing done
// to a name reaches what a link names, even when the name is swapped for a link
// meanwhile. The changes reach the object through its descriptor's name under
// /proc, whatever the object's mode: the host's calls that set attributes and
// extended attributes take no descriptor opened this way.
class ChangeTarget {
 public:
  ChangeTarget() = default;
  ChangeTarget(const ChangeTarget&) = delete;
  ChangeTarget& operator=(const ChangeTarget&) = delete;
  ~ChangeTarget();
  // 0; 5 when the name is a link; otherwise the code of the failed open.
  APIRET Open(const std::string& hostPath);
  HostRef Ref() const { return HostRef{-1, procPath_}; }
  const struct stat& Stat() const { return st_; }
  // Writes the object's directory entry through to the disk, as the
  // platform's write-through of a file's information does (its data, which a
  // program about to delete the file never needs there, are not flushed).
  void WriteThrough() const;

 private:
  int fd_ = -1;
  std::string procPath_;
  std::string dir_;  // the host directory that holds the object
  struct stat st_ {};
};

// stat of the file, by descriptor or by path (following links).
int StatRef(const HostRef& ref, struct stat& st);
// Host extended attributes of the file by their host names; -1 with errno as
// the host calls answer.
ssize_t GetXattr(const HostRef& ref, const char* name, void* buf, size_t size);
int SetXattr(const HostRef& ref, const char* name, const void* buf, size_t size);
int RemoveXattr(const HostRef& ref, const char* name);

bool IsReadOnly(const struct stat& st);
// The platform attribute word of a host file.
ULONG QueryAttributes(const HostRef& ref, const struct stat& st);
// Sets read-only (write permission), hidden, system and archived. The directory
// bit is the host's and cannot be set. File systems without extended attributes
// keep only read-only.
APIRET SetAttributes(const HostRef& ref, const struct stat& st, ULONG attr);
// The same when the caller knows the bits stored now (`stored`: 0 for a file
// that it has just created, which carries none of ours yet; -1 unknown).
APIRET SetAttributes(const HostRef& ref, const struct stat& st, ULONG attr, int stored);

// ---- dates ----
void ToFatDateTime(time_t t, FDATE& date, FTIME& time);
bool IsZeroDate(FDATE d);
time_t FromFatDateTime(FDATE date, FTIME time);
void FillStatus3(const struct stat& st, ULONG attr, FILESTATUS3& fs);
// Sets the last-write and last-access times from a level-1 record; a field
// whose date is 0 stays unchanged.
APIRET SetTimes(const HostRef& ref, FDATE writeDate, FTIME writeTime, FDATE accessDate,
                FTIME accessTime);

// ---- extended attributes (ea.cpp) ----
// Size of the EA list in FEALIST/FEA2LIST form (4 when there is none); host
// file systems without extended attributes answer 4 too.
APIRET QueryEaListSize(const HostRef& ref, ULONG& size, bool wide);
// Applies a 32-bit FEA2LIST: a value of length 0 deletes the attribute.
APIRET ApplyFea2List(const HostRef& ref, const FEA2LIST* list, ULONG* oError);
// Applies a 16-bit FEALIST (the form packed files carry).
APIRET ApplyFeaList(const HostRef& ref, const void* list, ULONG* oError);
// What applying the list (FEA2LIST when wide, else FEALIST) would answer for
// its form (255, 254) and for a file system without extended attributes
// (282), without changing anything.
APIRET CheckEaList(const HostRef& ref, const void* list, bool wide, ULONG* oError);
// The same for the list's form alone, without a file: *pcEntries gets the
// number of its entries.
APIRET CheckEaListForm(const void* list, bool wide, ULONG* oError, ULONG* pcEntries);

struct EaEntry {
  std::string name;  // platform name (host name without "user.")
  BYTE flags = 0;    // FEA_NEEDEA when critical
  std::string value;
};
// Every platform EA of the file, by name; values only when asked.
APIRET ReadEas(const HostRef& ref, std::vector<EaEntry>& eas, bool withValues);
// Removes every platform EA (and the critical flags); nothing to do without
// extended attributes.
APIRET RemoveAllEas(const HostRef& ref);
// Fills a 32-bit FEA2LIST (cbList on entry = buffer size) with the named EAs of a
// GEA2LIST, or with all of them when gea is null. Missing names come back with
// an empty value.
APIRET QueryFea2List(const HostRef& ref, const GEA2LIST* gea, FEA2LIST* fea);
// The same in 16-bit form: GEALIST names (or all) into a FEALIST.
APIRET QueryFeaList(const HostRef& ref, const void* gealist, void* fealist);

// DosOpen and DosOpen2: an EA list (FEA2LIST when wideEas, else FEALIST) is
// set on a file that is created or replaced; a file created here is removed
// again when anything fails after its creation.
APIRET OpenFileCommon(PCSZ pszFileName, PHFILE phf, PULONG pulAction, ULONG cbFile,
                      ULONG ulAttribute, ULONG fsOpenFlags, ULONG fsOpenMode,
                      const void* eaList, bool wideEas, PULONG oError);

// DosCreateDir and DosMkdir (each with its own fault point).
APIRET CreateDirectory(PCSZ pszDirName, PEAOP2 peaop2);

// DosSetVerify: when on, written data reaches the disk before DosWrite returns.
bool WriteVerify();
void SetWriteVerify(bool on);

// True when the final component of host path `path` may name a new file or
// directory on the platform: no control characters and none of  < > | " * ?
bool IsValidNewName(const std::string& path);

// True when `name` ends with .EXE, .COM or .CMD (any case).
bool IsProgramName(const std::string& name);

}  // namespace os2
