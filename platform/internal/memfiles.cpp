// Memory files (see memfiles.h): a few named files and the handles open on
// them, under one lock. A handle is a slot of the handle table with the
// memory bit; slots are used again once closed, so the table stays as large
// as the most handles ever open at once.
#include "internal/memfiles.h"

#include <strings.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/files.h"
#include "os2/errors.h"

namespace os2 {
namespace {

constexpr HFILE kMemoryBit = 0x40000000u;
constexpr ULONG kSettable = FILE_READONLY | FILE_HIDDEN | FILE_SYSTEM | FILE_ARCHIVED;

struct MemoryFile {
  std::string name;
  bool sink = false;
  bool keepsEas = true;
  const BYTE* pb = nullptr;  // a source's bytes
  MemorySinkInfo info{};     // cbFile is a source's size too
  // The opens on it: what they do and what they deny the others.
  int cOpen = 0, cReading = 0, cWriting = 0, cDenyRead = 0, cDenyWrite = 0;
};

struct MemoryHandle {
  std::shared_ptr<MemoryFile> file;  // null: the slot is free
  ULONG pos = 0;
  bool read = false, write = false, denyRead = false, denyWrite = false;
};

std::mutex g_lock;
std::vector<std::shared_ptr<MemoryFile>> g_files;
std::vector<MemoryHandle> g_handles;
std::atomic<size_t> g_cFiles{0};  // lets the name hooks skip the lock when there are none

std::shared_ptr<MemoryFile>* FindLocked(PCSZ name) {
  if (!name) return nullptr;
  for (auto& f : g_files)
    if (strcasecmp(f->name.c_str(), name) == 0) return &f;
  return nullptr;
}

MemoryHandle* HandleLocked(HFILE hf) {
  HFILE slot = hf & ~kMemoryBit;
  if (!IsMemoryHandle(hf) || slot >= g_handles.size() || !g_handles[slot].file) return nullptr;
  return &g_handles[slot];
}

void Count(MemoryFile& f, const MemoryHandle& h, int n) {
  f.cOpen += n;
  f.cReading += h.read ? n : 0;
  f.cWriting += h.write ? n : 0;
  f.cDenyRead += h.denyRead ? n : 0;
  f.cDenyWrite += h.denyWrite ? n : 0;
}

void CloseLocked(MemoryHandle& h) {
  Count(*h.file, h, -1);
  h = MemoryHandle{};
}

APIRET AddLocked(std::shared_ptr<MemoryFile> file) {
  auto* existing = FindLocked(file->name.c_str());
  if (existing) {
    if ((*existing)->cOpen) return ERROR_SHARING_VIOLATION;
    *existing = std::move(file);
    return NO_ERROR;
  }
  g_files.push_back(std::move(file));
  g_cFiles = g_files.size();
  return NO_ERROR;
}

// Checks the list's form, and that the file keeps extended attributes when it
// has entries; counts it as applied.
APIRET ApplyEaList(MemoryFile& f, const void* list, bool wide, ULONG* oError) {
  ULONG cEntries = 0;
  APIRET rc = CheckEaListForm(list, wide, oError, &cEntries);
  if (rc) return rc;
  if (cEntries && !f.keepsEas) return ERROR_EAS_NOT_SUPPORTED;
  ULONG cbList;
  std::memcpy(&cbList, list, sizeof cbList);
  f.info.cEaLists++;
  f.info.cbEaLists += cbList;
  return NO_ERROR;
}

}  // namespace

ULONG MemoryChecksum(ULONG ul, const void* pv, ULONG cb) {
  // FNV-1a over the bytes: every byte written is read once, and the order counts.
  const BYTE* pb = static_cast<const BYTE*>(pv);
  uint32_t h = ul ? ul : 2166136261u;
  for (ULONG i = 0; i < cb; i++) h = (h ^ pb[i]) * 16777619u;
  return h;
}

APIRET AddMemorySource(PCSZ name, const void* pb, ULONG cb) {
  if (!name || (!pb && cb)) return ERROR_INVALID_PARAMETER;
  auto f = std::make_shared<MemoryFile>();
  f->name = name;
  f->pb = static_cast<const BYTE*>(pb);
  f->info.cbFile = cb;
  f->info.attrFile = FILE_READONLY;
  std::lock_guard<std::mutex> guard(g_lock);
  return AddLocked(std::move(f));
}

APIRET AddMemorySink(PCSZ name, bool keepsEas) {
  if (!name) return ERROR_INVALID_PARAMETER;
  auto f = std::make_shared<MemoryFile>();
  f->name = name;
  f->sink = true;
  f->keepsEas = keepsEas;
  std::lock_guard<std::mutex> guard(g_lock);
  return AddLocked(std::move(f));
}

bool QueryMemorySink(PCSZ name, MemorySinkInfo* info) {
  std::lock_guard<std::mutex> guard(g_lock);
  auto* f = FindLocked(name);
  if (!f) return false;
  if (info) *info = (*f)->info;
  return true;
}

ULONG MemoryHandlesOpen() {
  std::lock_guard<std::mutex> guard(g_lock);
  ULONG n = 0;
  for (const auto& h : g_handles) n += h.file ? 1 : 0;
  return n;
}

void RemoveMemoryFiles() {
  std::lock_guard<std::mutex> guard(g_lock);
  for (auto& h : g_handles)
    if (h.file) CloseLocked(h);
  g_files.clear();
  g_cFiles = 0;
}

bool IsMemoryName(PCSZ name) {
  if (g_cFiles.load(std::memory_order_relaxed) == 0) return false;
  std::lock_guard<std::mutex> guard(g_lock);
  return FindLocked(name) != nullptr;
}

// The flags are those DosOpen has checked already.
APIRET MemoryOpen(PCSZ name, PHFILE phf, PULONG pulAction, ULONG cbFile, ULONG ulAttribute,
                  ULONG fsOpenFlags, ULONG fsOpenMode, const void* eaList, bool wideEas,
                  PULONG oError) {
  std::lock_guard<std::mutex> guard(g_lock);
  auto* pf = FindLocked(name);
  if (!pf) return ERROR_FILE_NOT_FOUND;  // deleted meanwhile
  MemoryFile& f = **pf;
  ULONG access = fsOpenMode & 0x7, share = fsOpenMode & 0x70;
  ULONG ifExists = fsOpenFlags & 0x0F;
  if (ifExists == OPEN_ACTION_FAIL_IF_EXISTS) return ERROR_OPEN_FAILED;
  bool replace = ifExists == OPEN_ACTION_REPLACE_IF_EXISTS;
  MemoryHandle h;
  h.read = access != OPEN_ACCESS_WRITEONLY;
  h.write = access != OPEN_ACCESS_READONLY || replace;
  h.denyRead = share == OPEN_SHARE_DENYREAD || share == OPEN_SHARE_DENYREADWRITE;
  h.denyWrite = share == OPEN_SHARE_DENYWRITE || share == OPEN_SHARE_DENYREADWRITE;
  // A source is a read-only file that cannot be made writable.
  if (h.write && (!f.sink || (f.info.attrFile & FILE_READONLY))) return ERROR_ACCESS_DENIED;
  if ((h.read && f.cDenyRead) || (h.write && f.cDenyWrite) || (h.denyRead && f.cReading) ||
      (h.denyWrite && f.cWriting))
    return ERROR_SHARING_VIOLATION;
  if (replace) {
    // A list that cannot be applied fails the open before the old file loses
    // anything; a replaced file is a new file, with nothing of the old one.
    ULONG cEntries = 0;
    if (eaList) {
      if (APIRET rc = CheckEaListForm(eaList, wideEas, oError, &cEntries)) return rc;
      if (cEntries && !f.keepsEas) return ERROR_EAS_NOT_SUPPORTED;
    }
    MemorySinkInfo fresh{};
    fresh.cbFile = cbFile;
    fresh.attrFile = ulAttribute & kSettable;
    f.info = fresh;
    if (eaList) ApplyEaList(f, eaList, wideEas, oError);
  }
  h.file = *pf;
  Count(f, h, 1);
  size_t slot = 0;
  while (slot < g_handles.size() && g_handles[slot].file) slot++;
  if (slot == g_handles.size()) g_handles.emplace_back();
  g_handles[slot] = std::move(h);
  *phf = kMemoryBit | static_cast<HFILE>(slot);
  if (pulAction) *pulAction = replace ? FILE_TRUNCATED : FILE_EXISTED;
  return NO_ERROR;
}

APIRET MemoryClose(HFILE hf) {
  std::lock_guard<std::mutex> guard(g_lock);
  MemoryHandle* h = HandleLocked(hf);
  if (!h) return ERROR_INVALID_HANDLE;
  CloseLocked(*h);
  return NO_ERROR;
}

APIRET MemoryRead(HFILE hf, PVOID pBuffer, ULONG cbRead, PULONG pcbActual) {
  if (pcbActual) *pcbActual = 0;
  std::lock_guard<std::mutex> guard(g_lock);
  MemoryHandle* h = HandleLocked(hf);
  if (!h) return ERROR_INVALID_HANDLE;
  // A sink keeps nothing that could be read back.
  if (!h->read || h->file->sink) return ERROR_ACCESS_DENIED;
  if (!pBuffer && cbRead) return ERROR_INVALID_ADDRESS;
  ULONG cbFile = h->file->info.cbFile;
  ULONG cb = h->pos >= cbFile ? 0 : cbFile - h->pos < cbRead ? cbFile - h->pos : cbRead;
  if (cb) std::memcpy(pBuffer, h->file->pb + h->pos, cb);
  h->pos += cb;
  if (pcbActual) *pcbActual = cb;
  return NO_ERROR;
}

APIRET MemoryWrite(HFILE hf, const void* pBuffer, ULONG cbWrite, PULONG pcbActual) {
  if (pcbActual) *pcbActual = 0;
  std::lock_guard<std::mutex> guard(g_lock);
  MemoryHandle* h = HandleLocked(hf);
  if (!h) return ERROR_INVALID_HANDLE;
  if (!h->write) return ERROR_ACCESS_DENIED;
  if (!pBuffer && cbWrite) return ERROR_INVALID_ADDRESS;
  // The files of the platform end below 2 GB; what would pass it is a full disk.
  ULONG cb = h->pos >= 0x7FFFFFFFu ? 0 : 0x7FFFFFFFu - h->pos < cbWrite ? 0x7FFFFFFFu - h->pos : cbWrite;
  MemorySinkInfo& info = h->file->info;
  info.ulChecksum = MemoryChecksum(info.ulChecksum, pBuffer, cb);
  info.cbWritten += cb;
  h->pos += cb;
  if (h->pos > info.cbFile) info.cbFile = h->pos;
  if (pcbActual) *pcbActual = cb;
  return NO_ERROR;
}

APIRET MemorySetFilePtr(HFILE hf, LONG ib, ULONG method, PULONG ibActual) {
  std::lock_guard<std::mutex> guard(g_lock);
  MemoryHandle* h = HandleLocked(hf);
  if (!h) return ERROR_INVALID_HANDLE;
  int64_t base;
  switch (method) {
    case FILE_BEGIN: base = 0; break;
    case FILE_CURRENT: base = h->pos; break;
    case FILE_END: base = h->file->info.cbFile; break;
    default: return ERROR_INVALID_FUNCTION;
  }
  int64_t pos = base + ib;
  if (pos < 0) return ERROR_NEGATIVE_SEEK;
  if (pos > 0x7FFFFFFF) return ERROR_INVALID_PARAMETER;
  h->pos = static_cast<ULONG>(pos);
  if (ibActual) *ibActual = h->pos;
  return NO_ERROR;
}

APIRET MemoryQueryFileInfo(HFILE hf, ULONG level, PVOID pInfo, ULONG cbInfo) {
  std::lock_guard<std::mutex> guard(g_lock);
  MemoryHandle* h = HandleLocked(hf);
  if (!h) return ERROR_INVALID_HANDLE;
  if (!pInfo) return ERROR_INVALID_PARAMETER;
  const MemorySinkInfo& info = h->file->info;
  FILESTATUS4 fs{};
  fs.fdateLastWrite = info.fdateLastWrite;
  fs.ftimeLastWrite = info.ftimeLastWrite;
  fs.cbFile = info.cbFile;
  fs.cbFileAlloc = (info.cbFile + 4095) & ~4095u;
  fs.attrFile = info.attrFile;
  fs.cbList = 4;  // the lists are not kept
  switch (level) {
    case FIL_STANDARD:
      if (cbInfo < sizeof(FILESTATUS3)) return ERROR_BUFFER_OVERFLOW;
      std::memcpy(pInfo, &fs, sizeof(FILESTATUS3));
      return NO_ERROR;
    case FIL_QUERYEASIZE:
      if (cbInfo < sizeof(FILESTATUS4)) return ERROR_BUFFER_OVERFLOW;
      std::memcpy(pInfo, &fs, sizeof fs);
      return NO_ERROR;
    default:
      return ERROR_INVALID_LEVEL;
  }
}

APIRET MemorySetFileInfo(HFILE hf, ULONG level, PVOID pInfo, ULONG cbInfo) {
  std::lock_guard<std::mutex> guard(g_lock);
  MemoryHandle* h = HandleLocked(hf);
  if (!h) return ERROR_INVALID_HANDLE;
  if (!h->write) return ERROR_ACCESS_DENIED;
  if (!pInfo) return ERROR_INVALID_PARAMETER;
  MemoryFile& f = *h->file;
  switch (level) {
    case FIL_STANDARD: {
      // As for a host file: the 16-bit record is accepted, a zero date leaves
      // the stamp as it is.
      if (cbInfo < offsetof(FILESTATUS3, attrFile) + sizeof(USHORT)) return ERROR_BUFFER_OVERFLOW;
      FILESTATUS3 fs{};
      std::memcpy(&fs, pInfo, cbInfo < sizeof fs ? cbInfo : sizeof fs);
      if (cbInfo < sizeof fs) fs.attrFile &= 0xFFFF;
      if (fs.attrFile & ~(kSettable | FILE_DIRECTORY)) return ERROR_INVALID_PARAMETER;
      if (!IsZeroDate(fs.fdateLastWrite)) {
        f.info.fdateLastWrite = fs.fdateLastWrite;
        f.info.ftimeLastWrite = fs.ftimeLastWrite;
      }
      f.info.attrFile = fs.attrFile & kSettable;
      return NO_ERROR;
    }
    case FIL_QUERYEASIZE: {
      if (cbInfo < sizeof(EAOP2)) return ERROR_BUFFER_OVERFLOW;
      auto* op = static_cast<PEAOP2>(pInfo);
      if (!op->fpFEA2List) return NO_ERROR;
      return ApplyEaList(f, op->fpFEA2List, true, &op->oError);
    }
    default:
      return ERROR_INVALID_LEVEL;
  }
}

APIRET MemorySetFileMode(PCSZ name, ULONG attr) {
  std::lock_guard<std::mutex> guard(g_lock);
  auto* pf = FindLocked(name);
  if (!pf) return ERROR_FILE_NOT_FOUND;
  if (attr & ~(kSettable | FILE_DIRECTORY)) return ERROR_INVALID_PARAMETER;
  // A source stays read-only, whatever is asked.
  (*pf)->info.attrFile = (attr & kSettable) | ((*pf)->sink ? 0 : FILE_READONLY);
  return NO_ERROR;
}

APIRET MemoryDelete(PCSZ name) {
  std::lock_guard<std::mutex> guard(g_lock);
  auto* pf = FindLocked(name);
  if (!pf) return ERROR_FILE_NOT_FOUND;
  if ((*pf)->info.attrFile & FILE_READONLY) return ERROR_ACCESS_DENIED;
  if ((*pf)->cOpen) return ERROR_SHARING_VIOLATION;
  g_files.erase(g_files.begin() + (pf - g_files.data()));
  g_cFiles = g_files.size();
  return NO_ERROR;
}

}  // namespace os2
