/*
 * Maps platform names to host file paths and takes an exclusive lock on the first byte of such a
 * file. The NamedLock constructor opens, locks and then compares the file with its path, looping
 * until they match. A failed open or lock leaves fd_ at -1 and raises nothing, so callers have to
 * check Held().
 */
#include "internal/namedlock.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace os2 {
namespace {

const std::string& ObjectDirectory() {
  static const std::string dir = [] {
    struct stat st;
    if (stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && access("/dev/shm", W_OK) == 0)
      return std::string("/dev/shm");
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp");
  }();
  return dir;
}

// An underscore in the input becomes %5F, so it can't be taken for a backslash: \SEM32\my_q gives
// _SEM32_MY%5FQ.
void AppendEncoded(std::string& out, const char* text) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    unsigned char c = *p;
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-') {
      out += static_cast<char>(c);
    } else if (c == '\\') {
      out += '_';
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
}

}  // namespace

std::string HostObjectPath(const char* kind, const char* platformName) {
  std::string path = ObjectDirectory() + "/os2";
  if (const char* inst = std::getenv("OS2_INSTANCE"); inst && *inst) {
    path += '-';
    AppendEncoded(path, inst);
  }
  path += '-';
  path += kind;
  path += '-';
  AppendEncoded(path, platformName);
  return path;
}

bool SetFirstByteLock(int fd, short type) {
  // The zeroed struct matters: open-file-description lock commands want l_pid to be 0.
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  int rc;
  do {
    rc = fcntl(fd, F_OFD_SETLKW, &fl);
  } while (rc < 0 && errno == EINTR);
  return rc == 0;
}

NamedLock::NamedLock(const char* platformName) : path_(HostObjectPath("lock", platformName)) {
  for (;;) {
    int fd = open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return;
    if (!SetFirstByteLock(fd, F_WRLCK)) {
      close(fd);
      return;
    }
    // The file we waited on may have been removed by the holder before us.
    struct stat held, named;
    // Inode numbers are unique only within one device, so both fields are compared.
    if (fstat(fd, &held) == 0 && stat(path_.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
        held.st_dev == named.st_dev) {
      fd_ = fd;
      return;
    }
    close(fd);
  }
}

NamedLock::~NamedLock() {
  // Without the lock the file may belong to another holder, so it stays.
  if (fd_ < 0) return;
  unlink(path_.c_str());  // while still held: nobody else can hold this file now
  close(fd_);
}

}  // namespace os2
