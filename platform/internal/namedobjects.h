// Named objects that several processes of one installation share (named shared
// memory, named mutex semaphores) live as files in the host's shared-memory directory
// (/dev/shm, else the temporary directory). A file's name is "os2", then
// "-INSTANCE" when OS2_INSTANCE is set (so parallel tests and installations
// each see objects of their own), then a kind and the platform name, upper-cased
// with '\' as '_' and every other byte outside [A-Z0-9.-] as %XX.
#pragma once
#include <string>

#include "os2/os2def.h"

namespace os2 {

std::string HostObjectPath(const char* kind, const char* platformName);

// Sets (F_RDLCK, F_WRLCK) or drops (F_UNLCK) an open-file-description lock on
// the first byte of fd's file, waiting while another description holds it.
bool SetFirstByteLock(int fd, short type);

// The host side of a named mutex semaphore, shared by every process of the
// instance that names it the same way: a file in the object directory. Each
// process that has the semaphore open holds a read lock on the file's byte 1,
// so the name exists exactly while some process holds that lock; the owner of
// the semaphore holds a write lock on byte 0. Both are open-file-description
// locks, which the host drops when their holder ends, so an owner that crashed
// never blocks the others. The last process to close the semaphore removes the
// file, holding byte 1 for writing so that nobody opens it meanwhile: whoever
// waited for it finds the file no longer under the name and starts again.
class NamedMutexFile {
 public:
  NamedMutexFile() = default;
  NamedMutexFile(const NamedMutexFile&) = delete;
  NamedMutexFile& operator=(const NamedMutexFile&) = delete;
  ~NamedMutexFile() { Close(); }
  // create: 0, or ERROR_DUPLICATE_NAME when another process has it open.
  // Otherwise: 0, or ERROR_SEM_NOT_FOUND when no process has it open.
  APIRET Open(const char* platformName, bool create);
  void Close();
  // Takes byte 0 for this process, waiting up to timeoutMs
  // (SEM_INDEFINITE_WAIT: without end); false when the time ran out.
  bool Lock(ULONG timeoutMs);
  void Unlock();

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace os2
