#include "internal/hostpath.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <strings.h>
#include <vector>

#include "internal/dbcs.h"
#include "internal/dirindex.h"
#include "internal/hostcharset.h"
#include "os2/errors.h"

namespace os2 {
namespace {

// "/" itself must survive, because UnderDir and JoinHost treat it as a special case.
std::string StripTrailingSlashes(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

// Writes cls only on a match, so the caller's default stands when the word is unknown.
bool ParseClass(const std::string& word, DriveClass& cls) {
  static constexpr struct { const char* name; DriveClass cls; } kClasses[] = {
      {"fixed", DriveClass::Fixed},   {"removable", DriveClass::Removable},
      {"floppy", DriveClass::Floppy}, {"cdrom", DriveClass::CdRom},
      {"remote", DriveClass::Remote},
  };
  for (const auto& c : kClasses)
    if (strcasecmp(word.c_str(), c.name) == 0) {
      cls = c.cls;
      return true;
    }
  return false;
}

// One entry "L:=HOSTDIR[,CLASS][,free=BYTES]"; malformed entries are ignored so
// that a typo drops one drive rather than the whole table.
bool ParseDrive(const std::string& item, Drive& d) {
  // The shortest entry that passes is four characters long, such as "C:=/".
  if (item.size() < 4 || !std::isalpha(static_cast<unsigned char>(item[0])) || item[1] != ':' ||
      item[2] != '=')
    return false;
  d.letter = static_cast<char>(std::toupper(static_cast<unsigned char>(item[0])));
  d.cls = DriveClass::Fixed;
  d.hasFreeCap = false;
  d.freeCap = 0;
  std::string rest = item.substr(3);
  size_t comma = rest.find(',');
  std::string dir = rest.substr(0, comma);
  if (dir.empty() || dir[0] != '/') return false;
  // Each pass takes the text between one comma and the next, and the last option runs to the end
  // of the entry. For "D:=/d,cdrom,free=1000" the passes see "cdrom", then "free=1000". An empty
  // option, as after a trailing comma, is skipped.
  while (comma != std::string::npos) {
    size_t next = rest.find(',', comma + 1);
    std::string opt = rest.substr(comma + 1, next == std::string::npos ? std::string::npos
                                                                        : next - comma - 1);
    comma = next;
    // An option that cannot be read drops the drive: a misspelt class must not
    // turn a removable or network drive into a fixed disk that gets written to.
    if (opt.rfind("free=", 0) == 0) {
      char* end = nullptr;
      errno = 0;
      unsigned long long v = std::strtoull(opt.c_str() + 5, &end, 10);
      // errno catches a number too large for the type, and end catches missing digits or trailing
      // text. The test for '-' is needed because strtoull accepts "-1" and wraps it to a huge
      // value.
      if (errno != 0 || !end || *end != 0 || end == opt.c_str() + 5 || opt[5] == '-') return false;
      d.hasFreeCap = true;
      d.freeCap = v;
    } else if (!opt.empty() && !ParseClass(opt, d.cls)) {
      return false;
    }
  }
  // The working directory comes back from the host resolved; so must the roots
  // it is compared with.
  char real[PATH_MAX];
  // If the directory cannot be resolved, for instance because it does not exist, the path stays as
  // written and the drive still enters the table. MapPathFull then reports the missing root.
  if (realpath(dir.c_str(), real)) dir = real;
  d.hostDir = StripTrailingSlashes(dir);
  return true;
}

std::vector<Drive> ReadDriveTable() {
  std::vector<Drive> table;
  const char* env = std::getenv("OS2_DRIVES");
  if (!env) {
    // Applies only when the variable is unset. A variable that is set but empty yields an empty
    // table, and then no drive exists at all.
    table.push_back(Drive{'C', "/", DriveClass::Fixed, false, 0});
    return table;
  }
  std::string all(env);
  size_t pos = 0;
  while (pos <= all.size()) {
    size_t end = all.find(';', pos);
    if (end == std::string::npos) end = all.size();
    Drive d;
    if (ParseDrive(all.substr(pos, end - pos), d)) {
      bool dup = false;
      // The first valid entry for a letter wins and later ones are dropped, so FindDrive has one
      // answer per letter.
      for (const auto& e : table) dup = dup || e.letter == d.letter;
      if (!dup) table.push_back(d);
    }
    pos = end + 1;
  }
  return table;
}

// True when `path` is `dir` or lies below it; `rest` receives what follows.
bool UnderDir(const std::string& path, const std::string& dir, std::string& rest) {
  // The general case below looks for a slash just after the prefix, which fails for "/" because
  // that prefix already ends in one.
  if (dir == "/") {
    if (path.empty() || path[0] != '/') return false;
    rest = path.substr(1);
    return true;
  }
  if (path.compare(0, dir.size(), dir) != 0) return false;
  if (path.size() == dir.size()) {
    rest.clear();
    return true;
  }
  // A match must end at a component boundary: "/data" must not claim "/database".
  if (path[dir.size()] != '/') return false;
  rest = path.substr(dir.size() + 1);
  return true;
}

// Picks the drive with the longest matching host directory. With C at "/" and D at "/home/d", the
// path "/home/d/x" lies under both and yields D with rest "x". For equal lengths the earlier table
// entry stays. rest is untouched when nothing matches.
const Drive* DriveOfHostPath(const std::string& host, std::string& rest) {
  const Drive* best = nullptr;
  for (const auto& d : DriveTable()) {
    std::string r;
    if (UnderDir(host, d.hostDir, r) && (!best || d.hostDir.size() > best->hostDir.size())) {
      best = &d;
      rest = r;
    }
  }
  return best;
}

std::string JoinHost(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

// Finds platform name `name` (host name `hostName`) in host directory `dir`:
// exactly, then without regard to case. Of several names that differ only in
// case, the first in byte order is taken, whatever order the host lists them in.
bool FindEntry(const std::string& dir, const std::string& name, const std::string& hostName,
               std::string& found) {
  struct stat st;
  if (lstat(JoinHost(dir, hostName).c_str(), &st) == 0) {
    found = hostName;
    return true;
  }
  return FindFoldedName(dir, name, found);
}

// The platform form of host components separated by `sep`: each one as it is
// listed (what the code page lacks as '?').
std::string PlatformComponents(const std::string& host, char sep) {
  std::string out, name;
  size_t s = 0;
  while (s <= host.size()) {
    size_t e = host.find('/', s);
    if (e == std::string::npos) e = host.size();
    NameFromHost(std::string_view(host).substr(s, e - s), name);
    if (s) out += sep;
    out += name;
    s = e + 1;
  }
  return out;
}

// The drive of the host's working directory and the host components of it
// below the drive's root ("DIR/SUB"); as CurrentLocation.
bool CurrentHostLocation(char& drive, std::string& hostRest, bool* inside = nullptr) {
  char cwd[PATH_MAX];
  const Drive* d = nullptr;
  if (getcwd(cwd, sizeof cwd)) d = DriveOfHostPath(cwd, hostRest);
  if (inside) *inside = d != nullptr;
  if (!d) {
    // Outside every drive: the first drive of the table, at its root.
    if (DriveTable().empty()) return false;
    drive = DriveTable().front().letter;
    hostRest.clear();
    return true;
  }
  drive = d->letter;
  return true;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The walk below `base` when every name in `given` is there exactly as given:
// the host resolves the whole path at once, with one lstat, where the walk
// name by name costs two calls for each name. Only for names of plain
// printable ASCII (which mean the same in every code page and on the host),
// none of them "." or ".." (which the walk takes by name, not through links),
// none too long (whose error the walk answers at its place in the path). A
// final name that is not there is looked up without regard to case in its
// directory, when the directory is there as given. False when the walk by
// name has to answer.
bool WalkExactly(const std::string& base, const std::vector<std::string>& given, Lookup how,
                 std::string& host, std::vector<std::string>& comps, APIRET& rc) {
  if (given.empty()) return false;
  for (const auto& c : given) {
    if (c.size() >= CCHMAXPATHCOMP || c == "." || c == "..") return false;
    for (unsigned char ch : c)
      if (ch < 0x20 || ch > 0x7E) return false;
  }
  std::string parent = base;
  for (size_t i = 0; i + 1 < given.size(); ++i) parent = JoinHost(parent, given[i]);
  std::string path = JoinHost(parent, given.back());
  struct stat st;
  rc = NO_ERROR;
  if (lstat(path.c_str(), &st) == 0) {
    host = path;
    comps.insert(comps.end(), given.begin(), given.end());
    return true;
  }
  struct stat dirSt;
  if (errno != ENOENT || stat(parent.c_str(), &dirSt) != 0 || !S_ISDIR(dirSt.st_mode)) return false;
  std::string found;
  if (!FindFoldedName(parent, given.back(), found, &dirSt)) {
    if (how == Lookup::Existing) {
      rc = ERROR_FILE_NOT_FOUND;
      return true;
    }
    found = given.back();
  }
  comps.insert(comps.end(), given.begin(), given.end() - 1);
  comps.push_back(found);
  host = JoinHost(parent, found);
  return true;
}

}  // namespace

// The table follows the environment: a program (or a test) that sets
// OS2_DRIVES gets the new table from its next call on. Earlier tables stay
// alive, so a reference handed out before never dangles.
const std::vector<Drive>& DriveTable() {
  static std::mutex lock;
  static std::map<std::string, std::vector<Drive>> tables;  // by value; a node never moves
  static const std::vector<Drive>* current = nullptr;
  static std::string currentKey;
  std::lock_guard<std::mutex> guard(lock);
  const char* env = std::getenv("OS2_DRIVES");
  std::string key = env ? std::string("=") + env : std::string();
  if (current && key == currentKey) return *current;
  auto it = tables.find(key);
  if (it == tables.end()) it = tables.emplace(key, ReadDriveTable()).first;
  current = &it->second;
  currentKey = key;
  return *current;
}

const Drive* FindDrive(char letter) {
  char up = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  for (const auto& d : DriveTable())
    if (d.letter == up) return &d;
  return nullptr;
}

bool CurrentLocation(char& drive, std::string& dirComponents) {
  std::string rest;
  if (!CurrentHostLocation(drive, rest)) return false;
  dirComponents = rest.empty() ? rest : PlatformComponents(rest, '\\');
  return true;
}

namespace {

// MapPathFull; with fromWorkingDir, a relative path while the host's working
// directory lies outside every drive is taken from that directory.
APIRET Map(const char* platformPath, Lookup how, std::string& hostPath, std::string* fullName,
           bool fromWorkingDir) {
  ForgetLookedUpDirectory();
  if (!platformPath) return ERROR_INVALID_PARAMETER;
  size_t len = std::strlen(platformPath);
  if (len >= CCHMAXPATH) return ERROR_FILENAME_EXCED_RANGE;
  const char* p = platformPath;
  char curDrive = 0;
  std::string curDir;
  char letter;
  bool hasDrive = std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':';
  bool rooted = p[hasDrive ? 2 : 0] == '\\' || p[hasDrive ? 2 : 0] == '/';
  // The current directory counts only for a path without a drive or a root.
  bool inside = false;
  bool haveCurrent = !(hasDrive && rooted) && CurrentHostLocation(curDrive, curDir, &inside);
  static const Drive kHostRoot{'C', "/", DriveClass::Fixed, false, 0};
  char cwd[PATH_MAX];
  const Drive* drive = nullptr;
  if (fromWorkingDir && !hasDrive && !rooted && !inside && getcwd(cwd, sizeof cwd)) {
    // The working directory's own components below the host's root.
    drive = &kHostRoot;
    haveCurrent = true;
    letter = curDrive = drive->letter;
    curDir = cwd + 1;
  } else if (hasDrive) {
    letter = static_cast<char>(std::toupper(static_cast<unsigned char>(p[0])));
    p += 2;
  } else {
    if (!haveCurrent) return ERROR_INVALID_DRIVE;
    letter = curDrive;
  }
  if (!drive) drive = FindDrive(letter);
  if (!drive) return ERROR_INVALID_DRIVE;

  // Components of the result below the drive root: host names as found.
  std::vector<std::string> comps;
  if (!rooted && haveCurrent && letter == curDrive) {
    // Relative to the current directory, which is the host's working directory.
    size_t s = 0;
    while (s < curDir.size()) {
      size_t e = curDir.find('/', s);
      if (e == std::string::npos) e = curDir.size();
      if (e > s) comps.push_back(curDir.substr(s, e - s));
      s = e + 1;
    }
  }
  std::vector<std::string> given;
  {
    std::string c;
    for (const char* q = p;;) {
      if (*q == '\\' || *q == '/' || *q == 0) {
        if (!c.empty()) given.push_back(c);
        c.clear();
        if (*q == 0) break;
        ++q;
      } else {
        size_t n = CharLength(q);  // a trail byte is no separator
        c.append(q, n);
        q += n;
      }
    }
  }
  std::string host = drive->hostDir;
  for (const auto& c : comps) host = JoinHost(host, c);
  APIRET rcExact = NO_ERROR;
  const std::string base = host;
  bool walked = WalkExactly(base, given, how, host, comps, rcExact);
  if (rcExact) return rcExact;
  for (size_t i = 0; !walked && i < given.size(); ++i) {
    const std::string& c = given[i];
    bool last = i + 1 == given.size();
    if (c.size() >= CCHMAXPATHCOMP) return ERROR_FILENAME_EXCED_RANGE;
    if (c == ".") continue;
    if (c == "..") {
      if (!comps.empty()) {
        comps.pop_back();
        host = drive->hostDir;
        for (const auto& k : comps) host = JoinHost(host, k);
      }
      continue;
    }
    // A name that is no text of the code page, or that the host cannot hold,
    // names nothing.
    std::string hostName;
    if (!NameToHost(c, hostName)) return ERROR_INVALID_NAME;
    if (!IsDirectory(host)) return ERROR_PATH_NOT_FOUND;
    std::string found;
    if (!FindEntry(host, c, hostName, found)) {
      if (!last) return ERROR_PATH_NOT_FOUND;
      if (how == Lookup::Existing) return ERROR_FILE_NOT_FOUND;
      found = hostName;
    }
    comps.push_back(found);
    host = JoinHost(host, found);
  }
  if (host.size() >= PATH_MAX) return ERROR_FILENAME_EXCED_RANGE;
  if (comps.empty() && !IsDirectory(host)) return ERROR_PATH_NOT_FOUND;
  hostPath = host;
  if (fullName) {
    std::string full(1, letter);
    full += ":\\";
    std::string name;
    for (size_t i = 0; i < comps.size(); ++i) {
      if (i) full += '\\';
      NameFromHost(comps[i], name);
      full += name;
    }
    if (full.size() >= CCHMAXPATH) return ERROR_FILENAME_EXCED_RANGE;
    *fullName = full;
  }
  return NO_ERROR;
}

}  // namespace

APIRET MapPathFull(const char* platformPath, Lookup how, std::string& hostPath,
                   std::string* fullName) {
  return Map(platformPath, how, hostPath, fullName, false);
}

APIRET MapPathFromWorkingDir(const char* path, Lookup how, std::string& hostPath) {
  return Map(path, how, hostPath, nullptr, true);
}

APIRET MapPath(const char* platformPath, Lookup how, std::string& hostPath) {
  return MapPathFull(platformPath, how, hostPath, nullptr);
}

std::string PlatformPathOf(const std::string& hostPath) {
  std::string rest;
  const Drive* d = DriveOfHostPath(hostPath, rest);
  if (!d) return std::string();
  std::string out(1, d->letter);
  out += ":\\";
  if (!rest.empty()) out += PlatformComponents(rest, '\\');
  while (out.size() > 3 && out.back() == '\\') out.pop_back();
  return out;
}

APIRET ErrorFromErrno(int err) {
  // ENOENT does not tell which component was missing, so it maps to the file error. MapPathFull
  // tells the two cases apart during its own walk.
  static constexpr struct { int err; APIRET rc; } kTable[] = {
      {ENOENT, ERROR_FILE_NOT_FOUND},
      {ENOTDIR, ERROR_PATH_NOT_FOUND},
      {ELOOP, ERROR_PATH_NOT_FOUND},
      {EACCES, ERROR_ACCESS_DENIED},
      {EPERM, ERROR_ACCESS_DENIED},
      {EISDIR, ERROR_ACCESS_DENIED},
      {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
      {ENFILE, ERROR_TOO_MANY_OPEN_FILES},
      {EBADF, ERROR_INVALID_HANDLE},
      {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
      {ENOSPC, ERROR_DISK_FULL},
      {EDQUOT, ERROR_DISK_FULL},
      {EFBIG, ERROR_DISK_FULL},
      {EEXIST, ERROR_FILE_EXISTS},
      {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
      {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
      {ENOTSUP, ERROR_EAS_NOT_SUPPORTED},  // EOPNOTSUPP is the same value here
      {EIO, ERROR_GEN_FAILURE},
      {EROFS, ERROR_WRITE_PROTECT},
      {EBUSY, ERROR_SHARING_VIOLATION},
      {ETXTBSY, ERROR_SHARING_VIOLATION},
      {EAGAIN, ERROR_SHARING_VIOLATION},
      {EINVAL, ERROR_INVALID_PARAMETER},
      {EXDEV, ERROR_NOT_SAME_DEVICE},
      {ENXIO, ERROR_NOT_READY},
      {ENODEV, ERROR_INVALID_DRIVE},
      {ENOMEDIUM, ERROR_NOT_READY},
      {ESPIPE, ERROR_SEEK_ON_DEVICE},
      {EPIPE, ERROR_BROKEN_PIPE},
      {EINTR, ERROR_INTERRUPT},
      {EFAULT, ERROR_INVALID_ADDRESS},
      {E2BIG, ERROR_BUFFER_OVERFLOW},
      {ERANGE, ERROR_BUFFER_OVERFLOW},
      {EMLINK, ERROR_CANNOT_MAKE},
      {ECHILD, ERROR_NO_CHILD_PROCESS},
      {ESRCH, ERROR_INVALID_PROCID},
      {ETIMEDOUT, ERROR_TIMEOUT},
      {ENOEXEC, ERROR_BAD_EXE_FORMAT},
  };
  for (const auto& e : kTable)
    if (e.err == err) return e.rc;
  // Also the answer for 0, so pass only the errno of a call that failed.
  return ERROR_GEN_FAILURE;
}

}  // namespace os2
