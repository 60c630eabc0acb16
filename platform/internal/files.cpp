#include "internal/files.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <mutex>
#include <string>
#include <strings.h>
#include <unordered_map>

#include "internal/dbcs.h"
#include "internal/hostcharset.h"
#include "internal/hostpath.h"
#include "os2/errors.h"

namespace os2 {

// ---- handle table ----
namespace {
std::mutex g_filesLock;
std::unordered_map<HFILE, std::shared_ptr<OpenFile>> g_files;
}  // namespace

void AddFile(std::shared_ptr<OpenFile> file) {
  std::lock_guard<std::mutex> guard(g_filesLock);
  g_files[static_cast<HFILE>(file->fd)] = std::move(file);
}

std::shared_ptr<OpenFile> GetFile(HFILE hf) {
  {
    std::lock_guard<std::mutex> guard(g_filesLock);
    auto it = g_files.find(hf);
    if (it != g_files.end()) return it->second;
  }
  if (hf <= 2 && fcntl(static_cast<int>(hf), F_GETFD) != -1) {
    // Made once and never destroyed: threads still writing at exit use them.
    static const auto* const kStandard = [] {
      auto* entries = new std::shared_ptr<OpenFile>[3];
      for (int fd = 0; fd < 3; ++fd) {
        entries[fd] = std::make_shared<OpenFile>();
        entries[fd]->fd = fd;
        entries[fd]->canRead = entries[fd]->canWrite = true;
      }
      return entries;
    }();
    return kStandard[hf];
  }
  return nullptr;
}

std::shared_ptr<OpenFile> RemoveFile(HFILE hf) {
  std::lock_guard<std::mutex> guard(g_filesLock);
  auto it = g_files.find(hf);
  if (it == g_files.end()) return nullptr;
  auto f = it->second;
  g_files.erase(it);
  return f;
}

// ---- sharing ----
// Sharing modes are open-file-description locks on marker bytes far beyond any
// data, so they hold between handles of one process and between processes and
// never touch a byte range a program might lock. Every open holds a shared lock
// on the marker of each thing it does (read, write) and of each thing it denies
// (deny-read, deny-write). A new open conflicts when someone denies what it
// wants to do, or does what it wants to deny; it finds out by asking whether an
// exclusive lock on those markers would be refused. The open takes its own
// locks first and looks for conflicts afterwards, so of two racing opens at
// least one sees the other; at worst both refuse, never both succeed.
namespace {
constexpr off_t kMarkerBase = static_cast<off_t>(1) << 62;
enum Marker : off_t { kDoesRead = 0, kDoesWrite = 1, kDeniesRead = 2, kDeniesWrite = 3 };

bool LockMarker(int fd, off_t marker, off_t len, short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = kMarkerBase + marker;
  fl.l_len = len;
  return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// True when another open file description holds a lock in [marker, marker+len).
bool MarkerHeld(int fd, off_t marker, off_t len) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kMarkerBase + marker;
  fl.l_len = len;
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

// The markers of a 4-bit set (bit n for marker n), one host call for each run
// of adjacent markers: locked shared, or asked whether another open holds any
// of them.
void LockMarkers(int fd, unsigned set) {
  for (off_t m = 0; m < 4;) {
    if (!(set >> m & 1)) { ++m; continue; }
    off_t end = m;
    while (end < 4 && (set >> end & 1)) ++end;
    LockMarker(fd, m, end - m, F_RDLCK);
    m = end;
  }
}
bool AnyMarkerHeld(int fd, unsigned set) {
  // Mostly nobody else has the file open: one look at all four says so.
  if (set == 0 || !MarkerHeld(fd, 0, 4)) return false;
  for (off_t m = 0; m < 4;) {
    if (!(set >> m & 1)) { ++m; continue; }
    off_t end = m;
    while (end < 4 && (set >> end & 1)) ++end;
    if (MarkerHeld(fd, m, end - m)) return true;
    m = end;
  }
  return false;
}
}  // namespace

APIRET AcquireShare(int fd, bool lockable, const ShareRequest& req) {
  unsigned does = (req.read ? 1u << kDoesRead : 0) | (req.write ? 1u << kDoesWrite : 0) |
                  (req.denyRead ? 1u << kDeniesRead : 0) | (req.denyWrite ? 1u << kDeniesWrite : 0);
  // What conflicts with this open: a denial of what it does, or doing what it
  // denies.
  unsigned conflicts = (req.read ? 1u << kDeniesRead : 0) |
                       (req.write ? 1u << kDeniesWrite : 0) |
                       (req.denyRead ? 1u << kDoesRead : 0) |
                       (req.denyWrite ? 1u << kDoesWrite : 0);
  if (lockable) LockMarkers(fd, does);
  if (AnyMarkerHeld(fd, conflicts)) {
    if (lockable) {
      struct flock fl {};
      fl.l_type = F_UNLCK;
      fl.l_whence = SEEK_SET;
      fl.l_start = kMarkerBase;
      fl.l_len = 4;
      fcntl(fd, F_OFD_SETLK, &fl);
    }
    return ERROR_SHARING_VIOLATION;
  }
  return NO_ERROR;
}

APIRET AcquireShare(int fd, const ShareRequest& req) {
  // A descriptor open for writing only cannot hold shared locks; such opens
  // (a file without read permission) go without sharing protection.
  int mode = fcntl(fd, F_GETFL);
  return AcquireShare(fd, mode != -1 && (mode & O_ACCMODE) != O_WRONLY, req);
}

bool FileInUse(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  bool held = MarkerHeld(fd, kDoesRead, 2);
  close(fd);
  return held;
}

// ---- attributes ----
namespace {
constexpr ULONG kStoredBits = FILE_HIDDEN | FILE_SYSTEM | FILE_ARCHIVED;

// The umask without changing it (umask() would, for a moment, for every thread).
mode_t ProcessUmask() {
  FILE* f = std::fopen("/proc/self/status", "re");
  mode_t mask = 022;
  if (!f) return mask;
  char line[256];
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, "Umask:", 6) == 0) {
      mask = static_cast<mode_t>(std::strtoul(line + 6, nullptr, 8));
      break;
    }
  std::fclose(f);
  return mask;
}

}  // namespace

ChangeTarget::~ChangeTarget() {
  if (fd_ >= 0) close(fd_);
}

APIRET ChangeTarget::Open(const std::string& hostPath) {
  fd_ = open(hostPath.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd_ < 0) return ErrorFromErrno(errno);
  if (fstat(fd_, &st_) != 0) return ErrorFromErrno(errno);
  if (S_ISLNK(st_.st_mode)) return ERROR_ACCESS_DENIED;
  procPath_ = "/proc/self/fd/" + std::to_string(fd_);
  size_t slash = hostPath.rfind('/');
  dir_ = slash == 0 || slash == std::string::npos ? std::string("/") : hostPath.substr(0, slash);
  return NO_ERROR;
}

void ChangeTarget::WriteThrough() const {
  int fd = open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

int StatRef(const HostRef& ref, struct stat& st) {
  return ref.fd >= 0 ? fstat(ref.fd, &st) : stat(ref.path.c_str(), &st);
}

ssize_t GetXattr(const HostRef& ref, const char* name, void* buf, size_t size) {
  return ref.fd >= 0 ? fgetxattr(ref.fd, name, buf, size) : getxattr(ref.path.c_str(), name, buf, size);
}
int SetXattr(const HostRef& ref, const char* name, const void* buf, size_t size) {
  return ref.fd >= 0 ? fsetxattr(ref.fd, name, buf, size, 0)
                     : setxattr(ref.path.c_str(), name, buf, size, 0);
}
int RemoveXattr(const HostRef& ref, const char* name) {
  return ref.fd >= 0 ? fremovexattr(ref.fd, name) : removexattr(ref.path.c_str(), name);
}

bool IsReadOnly(const struct stat& st) { return (st.st_mode & 0222) == 0; }

ULONG QueryAttributes(const HostRef& ref, const struct stat& st) {
  ULONG attr = 0;
  if (S_ISDIR(st.st_mode)) attr |= FILE_DIRECTORY;
  if (IsReadOnly(st)) attr |= FILE_READONLY;
  unsigned char b = 0;
  if (GetXattr(ref, kAttrXattr, &b, 1) == 1) attr |= b & kStoredBits;
  return attr;
}

APIRET SetAttributes(const HostRef& ref, const struct stat& st, ULONG attr) {
  return SetAttributes(ref, st, attr, -1);
}

APIRET SetAttributes(const HostRef& ref, const struct stat& st, ULONG attr, int stored) {
  mode_t mode = st.st_mode & 07777;
  mode_t want = mode;
  if (attr & FILE_READONLY) {
    want &= ~static_cast<mode_t>(0222);
  } else if (IsReadOnly(st)) {
    // Writable again: the owner, and whoever may read it as far as the umask lets.
    want |= S_IWUSR | (((mode & 0044) >> 1) & ~ProcessUmask());
  }
  if (want != mode) {
    int r = ref.fd >= 0 ? fchmod(ref.fd, want) : chmod(ref.path.c_str(), want);
    if (r != 0) return ErrorFromErrno(errno);
  }
  unsigned char b = static_cast<unsigned char>(attr & kStoredBits);
  unsigned char old = static_cast<unsigned char>(stored);
  ssize_t n = stored < 0 ? GetXattr(ref, kAttrXattr, &old, 1) : stored == 0 ? -1 : 1;
  if (b == 0) {
    if (n >= 0) RemoveXattr(ref, kAttrXattr);
  } else if (n != 1 || old != b) {
    // Without extended attributes only read-only can be kept, as on a file
    // system that has no other attribute bits; so it is for a named pipe or a
    // device, which the host lets carry none of ours.
    bool special = !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
    if (SetXattr(ref, kAttrXattr, &b, 1) != 0 && errno != ENOTSUP && !(special && errno == EPERM))
      return ErrorFromErrno(errno);
  }
  return NO_ERROR;
}

// ---- dates ----
void ToFatDateTime(time_t t, FDATE& date, FTIME& time) {
  struct tm tm {};
  localtime_r(&t, &tm);
  int year = tm.tm_year + 1900;
  if (year < 1980) {
    date = FDATE{1, 1, 0};
    time = FTIME{0, 0, 0};
    return;
  }
  if (year > 2107) year = 2107;
  // Every value is in its field's range; the masks say so to the compiler.
  date.day = static_cast<USHORT>(tm.tm_mday & 0x1F);
  date.month = static_cast<USHORT>((tm.tm_mon + 1) & 0x0F);
  date.year = static_cast<USHORT>((year - 1980) & 0x7F);
  time.twosecs = static_cast<USHORT>((tm.tm_sec / 2) & 0x1F);
  time.minutes = static_cast<USHORT>(tm.tm_min & 0x3F);
  time.hours = static_cast<USHORT>(tm.tm_hour & 0x1F);
}

bool IsZeroDate(FDATE d) { return d.day == 0 && d.month == 0 && d.year == 0; }

namespace {
time_t FromFatDateTimeNow(FDATE date, FTIME time) {
  struct tm tm {};
  tm.tm_year = date.year + 80;
  tm.tm_mon = date.month ? date.month - 1 : 0;
  tm.tm_mday = date.day ? date.day : 1;
  tm.tm_hour = time.hours;
  tm.tm_min = time.minutes;
  tm.tm_sec = time.twosecs * 2;
  tm.tm_isdst = -1;
  return mktime(&tm);
}

// mktime reads the zone again on every call (it looks at /etc/localtime when
// TZ is not set), one host call for each file stamped. The members of a packed
// file mostly share a few stamps: the answers for the stamps seen last are
// kept, a thread's own, for as long as TZ says what it said when they were
// worked out (localtime_r, by which the stamps are read back, reads the zone
// only once in a process anyway).
// mktime's answer for a local time that a change of the clocks makes
// ambiguous (or skips) depends on its earlier calls; such a stamp is worked out
// afresh each time. A stamp is plain when it is the local time of `t` as given
// and no change of the offset from UTC lies within a day of it.
bool IsPlainStamp(FDATE date, FTIME time, time_t t) {
  struct tm tm {};
  if (t == static_cast<time_t>(-1) || !localtime_r(&t, &tm)) return false;
  if (tm.tm_year != date.year + 80 || tm.tm_mon + 1 != date.month || tm.tm_mday != date.day ||
      tm.tm_hour != time.hours || tm.tm_min != time.minutes || tm.tm_sec != time.twosecs * 2)
    return false;
  for (long delta : {-86400L, -3 * 3600L, 3 * 3600L, 86400L}) {
    time_t u = t + delta;
    struct tm near {};
    if (!localtime_r(&u, &near) || near.tm_gmtoff != tm.tm_gmtoff) return false;
  }
  return true;
}

struct StampMemo {
  static constexpr unsigned kSlots = 64;
  bool tzSet = false;
  std::string tz;
  bool filled[kSlots] = {};
  uint32_t key[kSlots] = {};
  time_t value[kSlots] = {};
};
}  // namespace

time_t FromFatDateTime(FDATE date, FTIME time) {
  thread_local StampMemo memo;
  const char* tz = std::getenv("TZ");
  if ((tz != nullptr) != memo.tzSet || (tz && memo.tz != tz)) {
    memo.tzSet = tz != nullptr;
    memo.tz = tz ? tz : "";
    std::fill(std::begin(memo.filled), std::end(memo.filled), false);
  }
  USHORT d = 0, t = 0;
  std::memcpy(&d, &date, sizeof d);
  std::memcpy(&t, &time, sizeof t);
  uint32_t key = static_cast<uint32_t>(d) << 16 | t;
  unsigned slot = (key ^ key >> 11 ^ key >> 19) % StampMemo::kSlots;
  if (memo.filled[slot] && memo.key[slot] == key) return memo.value[slot];
  time_t value = FromFatDateTimeNow(date, time);
  if (!IsPlainStamp(date, time, value)) return value;
  memo.filled[slot] = true;
  memo.key[slot] = key;
  memo.value[slot] = value;
  return value;
}

void FillStatus3(const struct stat& st, ULONG attr, FILESTATUS3& fs) {
  std::memset(&fs, 0, sizeof fs);
  // The host keeps no creation time that can be set; the last write serves.
  ToFatDateTime(st.st_mtime, fs.fdateCreation, fs.ftimeCreation);
  ToFatDateTime(st.st_atime, fs.fdateLastAccess, fs.ftimeLastAccess);
  ToFatDateTime(st.st_mtime, fs.fdateLastWrite, fs.ftimeLastWrite);
  if (!S_ISDIR(st.st_mode)) {
    fs.cbFile = st.st_size > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<ULONG>(st.st_size);
    unsigned long long alloc = static_cast<unsigned long long>(st.st_blocks) * 512;
    if (alloc < static_cast<unsigned long long>(st.st_size)) alloc = st.st_size;
    fs.cbFileAlloc = alloc > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<ULONG>(alloc);
  }
  fs.attrFile = attr;
}

APIRET SetTimes(const HostRef& ref, FDATE writeDate, FTIME writeTime, FDATE accessDate,
                FTIME accessTime) {
  struct timespec ts[2];
  ts[0].tv_nsec = UTIME_OMIT;
  ts[1].tv_nsec = UTIME_OMIT;
  if (!IsZeroDate(accessDate)) {
    ts[0].tv_sec = FromFatDateTime(accessDate, accessTime);
    ts[0].tv_nsec = 0;
  }
  if (!IsZeroDate(writeDate)) {
    ts[1].tv_sec = FromFatDateTime(writeDate, writeTime);
    ts[1].tv_nsec = 0;
  }
  if (ts[0].tv_nsec == UTIME_OMIT && ts[1].tv_nsec == UTIME_OMIT) return NO_ERROR;
  int r = ref.fd >= 0 ? futimens(ref.fd, ts) : utimensat(AT_FDCWD, ref.path.c_str(), ts, 0);
  return r == 0 ? NO_ERROR : ErrorFromErrno(errno);
}

bool IsValidNewName(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty()) return false;
  // A host name in the code page's own bytes (no conversion) holds double-byte
  // characters, whose trail bytes are no characters of their own.
  bool codePageBytes = !ConvertsNames();
  for (const char* p = name.c_str(); *p;) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || std::strchr("<>|\"*?", c)) return false;
    p += codePageBytes ? CharLength(p) : 1;
  }
  return true;
}

bool IsProgramName(const std::string& name) {
  if (name.size() < 4) return false;
  const char* ext = name.c_str() + name.size() - 4;
  return strcasecmp(ext, ".EXE") == 0 || strcasecmp(ext, ".COM") == 0 ||
         strcasecmp(ext, ".CMD") == 0;
}

}  // namespace os2
