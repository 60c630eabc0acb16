// DosAllocMem: private memory, committed at once. Each block is its own host
// mapping followed by a page without access, so an access beyond its pages
// faults as on the platform, whatever the host maps next to it.
#include "dos/privatemem.h"

#include <sys/mman.h>

#include <map>
#include <mutex>

#include "internal/faults.h"
#include "os2/dosmem.h"
#include "os2/errors.h"

namespace {

constexpr size_t kPage = 4096;

std::mutex g_lock;
std::map<void*, size_t> g_blocks;  // base, mapped length

}  // namespace

APIRET DosAllocMem(PPVOID ppb, ULONG cb, ULONG flag) {
  OS2_FAULT_POINT("DosAllocMem");
  if (!ppb || cb == 0) return ERROR_INVALID_PARAMETER;
  // Our programs commit what they allocate; reserving alone is not offered.
  if (!(flag & PAG_COMMIT) || !(flag & fPERM) ||
      (flag & ~static_cast<ULONG>(fPERM | PAG_COMMIT | OBJ_TILE)))
    return ERROR_INVALID_PARAMETER;
  size_t len = (static_cast<size_t>(cb) + kPage - 1) / kPage * kPage;
  int prot = ((flag & PAG_READ) ? PROT_READ : 0) | ((flag & PAG_WRITE) ? PROT_READ | PROT_WRITE : 0) |
             ((flag & PAG_EXECUTE) ? PROT_EXEC : 0);
  void* p = mmap(nullptr, len + kPage, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return ERROR_NOT_ENOUGH_MEMORY;
  if (mprotect(p, len, prot) != 0) {
    munmap(p, len + kPage);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  std::lock_guard<std::mutex> guard(g_lock);
  g_blocks[p] = len + kPage;
  *ppb = p;
  return NO_ERROR;
}

bool os2::FreePrivateBlock(PVOID pb) {
  std::lock_guard<std::mutex> guard(g_lock);
  auto it = g_blocks.find(pb);
  if (it == g_blocks.end()) return false;
  munmap(it->first, it->second);
  g_blocks.erase(it);
  return true;
}
