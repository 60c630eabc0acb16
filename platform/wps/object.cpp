// Desktop objects over the registry directory named by OS2_DESKTOP.
#include "os2/wps.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pm/pmint.h"

namespace {

struct HostFd {
  int fd;
  explicit HostFd(int f) : fd(f) {}
  ~HostFd() {
    if (fd >= 0) close(fd);
  }
  HostFd(const HostFd&) = delete;
  HostFd& operator=(const HostFd&) = delete;
};

const char* RegistryDir() {
  const char* dir = std::getenv("OS2_DESKTOP");
  return (dir && *dir) ? dir : nullptr;
}

// An object id becomes a file name only when it is one plain component.
bool IsUsableId(const char* id) {
  if (!id || !*id) return false;
  if (std::strchr(id, '/')) return false;
  return std::strcmp(id, ".") != 0 && std::strcmp(id, "..") != 0;
}

bool SameIdIgnoringCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    unsigned char ca = static_cast<unsigned char>(*a), cb = static_cast<unsigned char>(*b);
    if (ca >= 'a' && ca <= 'z') ca -= 'a' - 'A';
    if (cb >= 'a' && cb <= 'z') cb -= 'a' - 'A';
    if (ca != cb) return false;
  }
  return *a == *b;
}

// The objects of the registry in name order, so that lookups are repeatable.
std::vector<std::string> RegistryEntries(const char* dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir);
  if (!d) return names;
  while (dirent* e = readdir(d)) {
    if (IsUsableId(e->d_name)) names.emplace_back(e->d_name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// The handle on the first line of an object's file; 0 when the file is not an
// object (unreadable, not a regular file, no number that fits 32 bits).
HOBJECT ReadHandle(const std::string& path) {
  HostFd f(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (f.fd < 0) return NULLHANDLE;
  struct stat st;
  if (fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return NULLHANDLE;
  char line[32];
  ssize_t n = read(f.fd, line, sizeof line - 1);
  if (n <= 0) return NULLHANDLE;
  line[n] = '\0';
  const char* p = line;
  while (*p == ' ' || *p == '\t') ++p;
  unsigned long long value = 0;
  const char* digits = p;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + static_cast<unsigned>(*p - '0');
    if (value > 0xFFFFFFFFull) return NULLHANDLE;
  }
  if (p == digits) return NULLHANDLE;
  while (*p == ' ' || *p == '\t') ++p;
  if (*p != '\0' && *p != '\n' && *p != '\r') return NULLHANDLE;
  return static_cast<HOBJECT>(value);
}

}  // namespace

HOBJECT WinQueryObject(PCSZ pszObjectID) {
  // A planted fault gives the call's failure answer, its code kept for
  // WinGetLastError as for every Win call.
  PM_FAULT_POINT("WinQueryObject", NULLHANDLE);
  const char* dir = RegistryDir();
  if (!dir || !IsUsableId(pszObjectID)) return NULLHANDLE;
  // Object ids are looked up as names are: exactly first, then without
  // regard to the case of ASCII letters.
  std::string base = std::string(dir) + "/";
  HOBJECT h = ReadHandle(base + pszObjectID);
  if (h != NULLHANDLE) return h;
  for (const auto& name : RegistryEntries(dir))
    if (SameIdIgnoringCase(name.c_str(), pszObjectID)) return ReadHandle(base + name);
  return NULLHANDLE;
}

BOOL WinSetObjectData(HOBJECT hObject, PCSZ pszSetupString) {
  PM_FAULT_POINT("WinSetObjectData", FALSE);
  const char* dir = RegistryDir();
  if (!dir || hObject == NULLHANDLE || !pszSetupString) return FALSE;
  std::string base = std::string(dir) + "/";
  for (const auto& name : RegistryEntries(dir)) {
    std::string path = base + name;
    if (ReadHandle(path) != hObject) continue;
    HostFd f(open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
    if (f.fd < 0) return FALSE;
    // One write per setup string: appends from several processes never mix.
    std::string record = std::string(pszSetupString) + "\n";
    ssize_t n = write(f.fd, record.data(), record.size());
    return n == static_cast<ssize_t>(record.size()) ? TRUE : FALSE;
  }
  return FALSE;
}
