// Named objects that several processes of one installation share (named shared
// memory, named locks) live as files in the host's shared-memory directory
// (/dev/shm, else the temporary directory). A file's name is "os2", then
// "-INSTANCE" when OS2_INSTANCE is set (so parallel tests and installations
// each see objects of their own), then a kind and the platform name, upper-cased
// with '\' as '_' and every other byte outside [A-Z0-9.-] as %XX.
#pragma once
#include <string>

namespace os2 {

std::string HostObjectPath(const char* kind, const char* platformName);

// A lock shared by every process of the instance that names it the same way.
// It is an open-file-description write lock on a lock file: it holds between
// threads and processes alike, and the host drops it when its holder ends, so a
// holder that crashed never blocks the others. The lock files stay behind (they
// are empty), since removing one while another process waits on it would let
// two holders in.
class NamedLock {
 public:
  explicit NamedLock(const char* platformName);  // waits until the lock is ours
  ~NamedLock();
  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace os2
