/*
 * Builds host paths for shared objects and runs a named mutex on two byte locks of one file: byte
 * 1 marks the users, byte 0 the owner. Open places its mark, checks that the file is still the
 * named one, then looks for other marks. Close tries to turn its mark into a write lock, which
 * fails while other users remain. Lock and Unlock use the descriptor that Open stored, so they
 * need a successful Open first.
 */
#include "internal/namedobjects.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "internal/hostpath.h"
#include "os2/dosthread.h"
#include "os2/errors.h"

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

// With OS2_INSTANCE t1, kind sem and name \SEM32\q, the file is os2-T1-sem-_SEM32_Q; the kind goes
// in unencoded.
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

namespace {

bool LockByte(int fd, off_t at, short type, bool wait) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = at;
  fl.l_len = 1;
  int rc;
  do {
    rc = fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl);
  } while (rc < 0 && errno == EINTR);
  return rc == 0;
}

// True when another open file description holds a lock on byte `at`.
bool HeldByOthers(int fd, off_t at) {
  struct flock fl = {};
  // A write-lock probe conflicts with read and write locks alike, while the caller's own mark on
  // fd never counts.
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = at;
  fl.l_len = 1;
  return fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
}

bool StillNamed(int fd, const std::string& path) {
  struct stat held, named;
  return fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
         held.st_dev == named.st_dev;
}

}  // namespace

APIRET NamedMutexFile::Open(const char* platformName, bool create) {
  // Close compares against path_, so it has to run before the new path is stored.
  Close();
  path_ = HostObjectPath("sem", platformName);
  for (;;) {
    int fd = open(path_.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT : 0), 0666);
    if (fd < 0) return errno == ENOENT ? ERROR_SEM_NOT_FOUND : ErrorFromErrno(errno);
    // The mark first, then the look for others: of two processes creating the
    // name at once, at least one sees the other.
    if (!LockByte(fd, 1, F_RDLCK, true)) {
      // Saved first, since close may change errno.
      APIRET rc = ErrorFromErrno(errno);
      close(fd);
      return rc;
    }
    if (!StillNamed(fd, path_)) {  // removed by its last user while we waited
      close(fd);
      continue;
    }
    // A leftover file without marks counts as no semaphore: create takes it over, a plain open
    // answers ERROR_SEM_NOT_FOUND.
    bool others = HeldByOthers(fd, 1);
    if (others != !create) {
      close(fd);
      return create ? ERROR_DUPLICATE_NAME : ERROR_SEM_NOT_FOUND;
    }
    fd_ = fd;
    return NO_ERROR;
  }
}

void NamedMutexFile::Close() {
  if (fd_ < 0) return;
  // This must not wait: while another user keeps its read lock the conversion fails, and the file
  // stays for them.
  if (LockByte(fd_, 1, F_WRLCK, false) && StillNamed(fd_, path_)) unlink(path_.c_str());
  close(fd_);
  fd_ = -1;
}

// The host's waiting call has no time limit, so a finite timeout polls every millisecond; 0 still
// makes one attempt. Locks belong to the open file description, so a second Lock through the same
// object succeeds at once.
bool NamedMutexFile::Lock(ULONG timeoutMs) {
  if (timeoutMs == SEM_INDEFINITE_WAIT) return LockByte(fd_, 0, F_WRLCK, true);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!LockByte(fd_, 0, F_WRLCK, false)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void NamedMutexFile::Unlock() { LockByte(fd_, 0, F_UNLCK, false); }

}  // namespace os2
