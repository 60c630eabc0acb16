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

// Sets (F_RDLCK, F_WRLCK) or drops (F_UNLCK) an open-file-description lock on
// the first byte of fd's file, waiting while another description holds it.
bool SetFirstByteLock(int fd, short type);

// A lock shared by every process of the instance that names it the same way.
// It is an open-file-description write lock on a lock file: it holds between
// threads and processes alike, and the host drops it when its holder ends, so a
// holder that crashed never blocks the others. The holder removes the file when
// it lets go; whoever was waiting on the removed file finds, once it gets it,
// that the file is no longer the one under the name and tries again, so only a
// lock on the file that is under the name counts, and nothing stays behind.
class NamedLock {
 public:
  explicit NamedLock(const char* platformName);  // waits until the lock is ours
  ~NamedLock();
  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;
  bool Held() const { return fd_ >= 0; }

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace os2
