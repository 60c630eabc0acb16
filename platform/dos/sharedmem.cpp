// Named shared memory on host shared memory.
//
// A block "\SHAREMEM\NAME" is one file of the host's shared-memory directory
// (internal/namedobjects.h names it). Its first page is the block's state: a magic,
// the size asked for, the allocation attributes and one bit per page that says
// whether the page is committed, so that a commit made by one process holds for
// all of them. The block's own pages follow. Each process maps the whole
// reserved range with no access and opens the committed pages for reading and
// writing, so an access beyond the committed pages faults as on the platform.
// A process brings its view up to the shared state on each call about the block.
//
// Who holds the block: every process that holds it keeps a shared flock() on
// its own open description of the file; the host drops that lock when the
// process ends, crashed or not. Opening, creating and freeing run under an
// open-file-description lock on the file's first byte (the guard), and whoever
// opens checks, under the guard, whether anyone still holds a shared lock (an
// exclusive try-lock succeeds only when nobody does). A block without holders is
// gone: the opener removes its file and answers "not found"; the last process
// that frees the block removes it at once.
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dos/privatemem.h"
#include "internal/faults.h"
#include "internal/hostpath.h"
#include "internal/namedobjects.h"
#include "os2/dosmem.h"
#include "os2/errors.h"

namespace {

constexpr size_t kPage = 4096;
constexpr char kMagic[8] = {'O', 'S', '2', 'S', 'H', 'M', 'E', 'M'};
constexpr size_t kStateHeader = 16;  // magic, cbReserved, flags
constexpr size_t kMaxPages = (kPage - kStateHeader) * 8;

struct BlockState {  // the file's first page
  char magic[8];
  uint32_t cbReserved;
  uint32_t flags;
  uint8_t committed[kPage - kStateHeader];
};
static_assert(sizeof(BlockState) == kPage);

struct Block {
  std::string path;
  int fd = -1;            // holds the shared flock() that keeps the block alive
  uint8_t* base = nullptr;
  size_t cPages = 0;
  size_t cbReserved = 0;
  BlockState* state = nullptr;  // shared
  std::vector<int> prot;        // this process's protection of each page
  int defaultProt = PROT_NONE;
  int refs = 0;
};

pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
// This process's blocks. Made on first use, since a program may call the layer
// from its own static initializers; never destroyed, since blocks may still be
// in use while the process ends.
std::vector<std::unique_ptr<Block>>& Blocks() {
  static auto* blocks = new std::vector<std::unique_ptr<Block>>;
  return *blocks;
}

void Unmap(Block& b) {
  if (b.base) munmap(b.base, b.cPages * kPage);
  if (b.state) munmap(b.state, kPage);
  b.base = nullptr;
  b.state = nullptr;
}

// A child made by fork() does not hold its parent's blocks: it lets go of its
// copies without touching the parent's locks (the open descriptions stay the
// parent's while the parent keeps them open).
void PrepareFork() { pthread_mutex_lock(&g_lock); }
void ParentAfterFork() { pthread_mutex_unlock(&g_lock); }
void ChildAfterFork() {
  for (auto& b : Blocks()) {
    Unmap(*b);
    close(b->fd);
  }
  Blocks().clear();
  pthread_mutex_unlock(&g_lock);
}

bool HasHolder(int fd);
bool SameFile(int fd, const std::string& path);

// A process that ends normally lets go of its blocks the way DosFreeMem does,
// so that a block it was the last holder of leaves no file behind. (After a
// crash the next opener finds the block without holders and removes it.)
void LetGoAtExit() {
  if (pthread_mutex_trylock(&g_lock) != 0) return;  // ending amid a call: the host drops the locks
  for (auto& b : Blocks()) {
    if (os2::SetFirstByteLock(b->fd, F_WRLCK)) {
      flock(b->fd, LOCK_UN);
      if (!HasHolder(b->fd) && SameFile(b->fd, b->path)) unlink(b->path.c_str());
    }
    close(b->fd);
  }
  Blocks().clear();
  pthread_mutex_unlock(&g_lock);
}

class ProcessLock {
 public:
  ProcessLock() {
    static pthread_once_t once = PTHREAD_ONCE_INIT;
    pthread_once(&once, [] {
      pthread_atfork(PrepareFork, ParentAfterFork, ChildAfterFork);
      std::atexit(LetGoAtExit);
    });
    pthread_mutex_lock(&g_lock);
  }
  ~ProcessLock() { pthread_mutex_unlock(&g_lock); }
};

class Guard {
 public:
  explicit Guard(int fd) : fd_(fd) { held_ = os2::SetFirstByteLock(fd, F_WRLCK); }
  ~Guard() {
    if (held_) os2::SetFirstByteLock(fd_, F_UNLCK);
  }
  bool Held() const { return held_; }

 private:
  int fd_;
  bool held_;
};

bool SameFile(int fd, const std::string& path) {
  struct stat a, b;
  return fstat(fd, &a) == 0 && stat(path.c_str(), &b) == 0 && a.st_ino == b.st_ino &&
         a.st_dev == b.st_dev;
}

// True when some process holds a shared lock on the file (this descriptor
// holding none).
bool HasHolder(int fd) {
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    flock(fd, LOCK_UN);
    return false;
  }
  return true;
}

bool TakeHold(int fd) {
  int rc;
  do {
    rc = flock(fd, LOCK_SH);
  } while (rc < 0 && errno == EINTR);
  return rc == 0;
}

bool ValidName(PCSZ pszName) {
  static const char kPrefix[] = "\\SHAREMEM\\";
  if (std::strlen(pszName) <= sizeof kPrefix - 1) return false;
  for (size_t i = 0; i < sizeof kPrefix - 1; ++i) {
    char c = pszName[i];
    if (c == '/') c = '\\';
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != kPrefix[i]) return false;
  }
  return true;
}

int ProtOf(ULONG flag) {
  int prot = PROT_NONE;
  if (flag & PAG_READ) prot |= PROT_READ;
  if (flag & PAG_WRITE) prot |= PROT_READ | PROT_WRITE;
  if (flag & PAG_EXECUTE) prot |= PROT_READ | PROT_EXEC;
  return prot;
}

ULONG FlagOf(int prot) {
  ULONG flag = 0;
  if (prot & PROT_READ) flag |= PAG_READ;
  if (prot & PROT_WRITE) flag |= PAG_WRITE;
  if (prot & PROT_EXEC) flag |= PAG_EXECUTE;
  return flag;
}

bool Committed(const Block& b, size_t page) {
  return (b.state->committed[page / 8] >> (page % 8)) & 1;
}

// Opens the pages that other processes (or this one) committed since our last
// look.
void Sync(Block& b) {
  for (size_t i = 0; i < b.cPages; ++i) {
    if (Committed(b, i) && b.prot[i] == PROT_NONE && b.defaultProt != PROT_NONE) {
      if (mprotect(b.base + i * kPage, kPage, b.defaultProt) == 0) b.prot[i] = b.defaultProt;
    }
  }
}

Block* FindByPath(const std::string& path) {
  for (auto& b : Blocks())
    if (b->path == path) return b.get();
  return nullptr;
}

Block* FindByAddress(const void* pb) {
  auto p = static_cast<const uint8_t*>(pb);
  for (auto& b : Blocks())
    if (p >= b->base && p < b->base + b->cPages * kPage) return b.get();
  return nullptr;
}

// Opens the block's file with the guard held, making sure the file is still the
// one under the name (a remover may have taken it away meanwhile). -1 with errno
// on failure.
int OpenGuarded(const std::string& path, bool create) {
  for (;;) {
    int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT : 0), 0666);
    if (fd < 0) return -1;
    if (!os2::SetFirstByteLock(fd, F_WRLCK)) {
      int err = errno;
      close(fd);
      errno = err;
      return -1;
    }
    if (SameFile(fd, path)) return fd;
    close(fd);
    if (!create && access(path.c_str(), F_OK) != 0) {
      errno = ENOENT;
      return -1;
    }
  }
}

// Maps an opened, held block file of cbReserved bytes (as checked by the
// caller, never re-read from the file) into this process. The guard is held.
APIRET MapBlock(int fd, const std::string& path, size_t cbReserved, ULONG getFlag, PPVOID ppb) {
  auto b = std::make_unique<Block>();
  void* st = mmap(nullptr, kPage, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (st == MAP_FAILED) return ERROR_NOT_ENOUGH_MEMORY;
  b->state = static_cast<BlockState*>(st);
  b->cbReserved = cbReserved;
  b->cPages = (b->cbReserved + kPage - 1) / kPage;
  void* base = mmap(nullptr, b->cPages * kPage, PROT_NONE, MAP_SHARED, fd, kPage);
  if (base == MAP_FAILED) {
    munmap(st, kPage);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  b->base = static_cast<uint8_t*>(base);
  b->path = path;
  b->fd = fd;
  b->prot.assign(b->cPages, PROT_NONE);
  b->defaultProt = ProtOf((getFlag & fPERM) ? getFlag : b->state->flags);
  b->refs = 1;
  Sync(*b);
  *ppb = b->base;
  Blocks().push_back(std::move(b));
  return NO_ERROR;
}

}  // namespace

APIRET DosAllocSharedMem(PPVOID ppb, PCSZ pszName, ULONG cb, ULONG flag) {
  OS2_FAULT_POINT("DosAllocSharedMem");
  if (!ppb || !pszName || cb == 0 || !(flag & fPERM)) return ERROR_INVALID_PARAMETER;
  if (!ValidName(pszName)) return ERROR_INVALID_NAME;
  size_t cPages = (static_cast<size_t>(cb) + kPage - 1) / kPage;
  if (cPages > kMaxPages) return ERROR_NOT_ENOUGH_MEMORY;

  ProcessLock lock;
  std::string path = os2::HostObjectPath("shmem", pszName);
  if (FindByPath(path)) return ERROR_ALREADY_EXISTS;
  int fd = OpenGuarded(path, true);
  if (fd < 0) return os2::ErrorFromErrno(errno);
  // An exclusive lock is ours only when nobody holds the file: a new file, or
  // the leftover of a block whose holders have all ended.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return ERROR_ALREADY_EXISTS;
  }
  BlockState st = {};
  std::memcpy(st.magic, kMagic, sizeof kMagic);
  st.cbReserved = cb;
  st.flags = flag & (fPERM | PAG_GUARD);
  if (flag & PAG_COMMIT)
    for (size_t i = 0; i < cPages; ++i) st.committed[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
  if (ftruncate(fd, 0) != 0 || ftruncate(fd, static_cast<off_t>(kPage + cPages * kPage)) != 0 ||
      pwrite(fd, &st, sizeof st, 0) != static_cast<ssize_t>(sizeof st)) {
    APIRET rc = os2::ErrorFromErrno(errno);
    unlink(path.c_str());
    close(fd);
    return rc == NO_ERROR ? ERROR_NOT_ENOUGH_MEMORY : rc;
  }
  // Turning the exclusive lock into a shared one is not atomic, but every
  // process that looks at the holders does so under the guard we hold.
  if (!TakeHold(fd)) {
    unlink(path.c_str());
    close(fd);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  APIRET rc = MapBlock(fd, path, cb, 0, ppb);
  os2::SetFirstByteLock(fd, F_UNLCK);
  if (rc != NO_ERROR) {
    unlink(path.c_str());
    close(fd);
  }
  return rc;
}

APIRET DosGetNamedSharedMem(PPVOID ppb, PCSZ pszName, ULONG flag) {
  OS2_FAULT_POINT("DosGetNamedSharedMem");
  if (!ppb || !pszName) return ERROR_INVALID_PARAMETER;
  if (!ValidName(pszName)) return ERROR_INVALID_NAME;

  ProcessLock lock;
  std::string path = os2::HostObjectPath("shmem", pszName);
  if (Block* b = FindByPath(path)) {
    Guard g(b->fd);
    ++b->refs;
    Sync(*b);
    *ppb = b->base;
    return NO_ERROR;
  }
  int fd = OpenGuarded(path, false);
  if (fd < 0) return errno == ENOENT ? ERROR_FILE_NOT_FOUND : os2::ErrorFromErrno(errno);
  BlockState head;
  struct stat st;
  // The file is anyone's to write: its state must describe a block that
  // DosAllocSharedMem could have made, or its page bits would be read past
  // the state page.
  size_t cPages = 0;
  bool valid = pread(fd, &head, kStateHeader, 0) == static_cast<ssize_t>(kStateHeader) &&
               std::memcmp(head.magic, kMagic, sizeof kMagic) == 0 && fstat(fd, &st) == 0;
  if (valid) {
    cPages = (static_cast<size_t>(head.cbReserved) + kPage - 1) / kPage;
    valid = cPages > 0 && cPages <= kMaxPages && static_cast<size_t>(st.st_size) >= kPage + cPages * kPage;
  }
  bool held = HasHolder(fd);
  if (!held || !valid) {
    // Its last holder has ended (or it never became a block): it is gone.
    if (!held) unlink(path.c_str());
    close(fd);
    return ERROR_FILE_NOT_FOUND;
  }
  if (!TakeHold(fd)) {
    close(fd);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  APIRET rc = MapBlock(fd, path, head.cbReserved, flag, ppb);
  os2::SetFirstByteLock(fd, F_UNLCK);
  if (rc != NO_ERROR) close(fd);
  return rc;
}

APIRET DosFreeMem(PVOID pb) {
  OS2_FAULT_POINT("DosFreeMem");
  if (os2::FreePrivateBlock(pb)) return NO_ERROR;
  ProcessLock lock;
  auto it = Blocks().begin();
  while (it != Blocks().end() && (*it)->base != pb) ++it;
  if (it == Blocks().end()) return ERROR_INVALID_ADDRESS;
  Block& b = **it;
  if (--b.refs > 0) return NO_ERROR;
  Unmap(b);
  if (os2::SetFirstByteLock(b.fd, F_WRLCK)) {
    flock(b.fd, LOCK_UN);
    if (!HasHolder(b.fd) && SameFile(b.fd, b.path)) unlink(b.path.c_str());
  }
  close(b.fd);  // drops the guard with it
  Blocks().erase(it);
  return NO_ERROR;
}

APIRET DosSetMem(PVOID pb, ULONG cb, ULONG flag) {
  OS2_FAULT_POINT("DosSetMem");
  if (cb == 0) return ERROR_INVALID_PARAMETER;
  if ((flag & PAG_COMMIT) && (flag & PAG_DECOMMIT)) return ERROR_INVALID_PARAMETER;
  if (flag & PAG_DECOMMIT) return ERROR_INVALID_PARAMETER;  // shared pages stay committed
  if ((flag & PAG_DEFAULT) && (flag & fPERM)) return ERROR_INVALID_PARAMETER;
  if (!(flag & PAG_DEFAULT) && !(flag & fPERM)) return ERROR_INVALID_PARAMETER;

  ProcessLock lock;
  Block* b = FindByAddress(pb);
  if (!b) return ERROR_INVALID_ADDRESS;
  size_t off = static_cast<size_t>(static_cast<uint8_t*>(pb) - b->base);
  if (off + cb > b->cPages * kPage) return ERROR_INVALID_ADDRESS;
  size_t first = off / kPage;
  size_t last = (off + cb - 1) / kPage;
  Guard g(b->fd);
  Sync(*b);
  bool anyCommitted = false, allCommitted = true;
  for (size_t i = first; i <= last; ++i) {
    if (Committed(*b, i))
      anyCommitted = true;
    else
      allCommitted = false;
  }
  if (flag & PAG_COMMIT) {
    if (anyCommitted) return ERROR_ACCESS_DENIED;
    for (size_t i = first; i <= last; ++i)
      b->state->committed[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
  } else if (!allCommitted) {
    return ERROR_ACCESS_DENIED;
  }
  int prot = (flag & PAG_DEFAULT) ? b->defaultProt : ProtOf(flag);
  if (mprotect(b->base + first * kPage, (last - first + 1) * kPage, prot) != 0)
    return os2::ErrorFromErrno(errno);
  for (size_t i = first; i <= last; ++i) b->prot[i] = prot;
  return NO_ERROR;
}

APIRET DosQueryMem(PVOID pb, PULONG pcb, PULONG pFlag) {
  OS2_FAULT_POINT("DosQueryMem");
  if (!pcb || !pFlag) return ERROR_INVALID_PARAMETER;
  ProcessLock lock;
  Block* b = FindByAddress(pb);
  if (!b) return ERROR_INVALID_ADDRESS;
  Guard g(b->fd);
  Sync(*b);
  size_t off = static_cast<size_t>(static_cast<uint8_t*>(pb) - b->base);
  size_t page = off / kPage;
  bool committed = Committed(*b, page);
  int prot = b->prot[page];
  size_t end = page + 1;
  while (end < b->cPages && Committed(*b, end) == committed && b->prot[end] == prot) ++end;
  size_t run = end * kPage - off;
  if (*pcb < run) run = *pcb;
  *pcb = static_cast<ULONG>(run);
  ULONG f = PAG_SHARED | (page == 0 ? PAG_BASE : 0);
  f |= committed ? (PAG_COMMIT | FlagOf(prot)) : FlagOf(b->defaultProt);
  *pFlag = f;
  return NO_ERROR;
}
