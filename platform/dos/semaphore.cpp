// Event and mutex semaphores. A named mutex semaphore is shared by every
// process of the instance that opens its name (the host file of
// NamedMutexFile); event semaphores, named or not, are known inside the
// process only.
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <strings.h>

#include "internal/faults.h"
#include "internal/namedobjects.h"
#include "internal/threads.h"
#include "os2/dosthread.h"
#include "os2/errors.h"

namespace {

// An event semaphore has a lock of its own, so that threads handing buffers
// to each other through different semaphores do not meet on one lock, and a
// post wakes nobody unless somebody sleeps, and then only after letting go of
// the lock (a waiter woken while the lock is still held would go back to
// sleep on it at once, and have to be woken a second time).
struct EventSem {
  std::string name;
  std::mutex m;
  ULONG postCount = 0;  // posts since the last reset; posted while non-zero
  ULONG waiters = 0;    // threads in DosWaitEventSem
  ULONG sleepers = 0;   // of those, the ones asleep on cv
  std::condition_variable cv;
};

// A wait that is not answered at once first looks again every kLookEvery, up
// to kLooks times, without asking to be woken; only then does it sleep until
// posted. Threads that hand buffers to each other at a high rate find them
// ready on one of those looks, and the thread that posts them pays no system
// call: waking a sleeper on another processor costs the poster far more (on a
// busy virtual machine, a tenth of a millisecond and more) than the looks
// cost the waiter.
constexpr int kLooks = 40;
constexpr std::chrono::microseconds kLookEvery(50);

// Threads of the process take turns on `owner` and `depth`; with a name, the
// owning thread also holds the host file's lock for the process, which the
// other processes wait for.
struct MutexSem {
  std::string name;
  TID owner = 0;
  ULONG depth = 0;
  ULONG waiters = 0;
  ULONG opens = 1;  // DosCreateMutexSem and each DosOpenMutexSem of the process
  std::condition_variable cv;
  std::unique_ptr<os2::NamedMutexFile> host;  // named semaphores only
};

// The lock of the handle tables (and of every mutex semaphore: those are rare
// in our programs). An event semaphore in use is held by a shared_ptr, so it
// outlives its handle's closing by another thread.
std::mutex g_lock;
std::map<ULONG, std::shared_ptr<EventSem>> g_events;
std::map<ULONG, std::shared_ptr<MutexSem>> g_mutexes;
ULONG g_nextHandle = 1;
constexpr ULONG kEventTag = 0x10000000;
constexpr ULONG kMutexTag = 0x20000000;

bool NameTaken(const std::string& name) {
  if (name.empty()) return false;
  for (const auto& e : g_events)
    if (strcasecmp(e.second->name.c_str(), name.c_str()) == 0) return true;
  for (const auto& m : g_mutexes)
    if (strcasecmp(m.second->name.c_str(), name.c_str()) == 0) return true;
  return false;
}

// Waits on cv until pred holds or the timeout passes; false on timeout.
template <typename Pred>
bool WaitFor(std::unique_lock<std::mutex>& guard, std::condition_variable& cv, ULONG timeout,
             Pred pred) {
  if (timeout == SEM_INDEFINITE_WAIT) {
    cv.wait(guard, pred);
    return true;
  }
  return cv.wait_for(guard, std::chrono::milliseconds(timeout), pred);
}

std::shared_ptr<EventSem> FindEvent(HEV hev) {
  std::lock_guard<std::mutex> guard(g_lock);
  auto it = g_events.find(hev);
  return it == g_events.end() ? nullptr : it->second;
}

}  // namespace

APIRET DosCreateEventSem(PCSZ pszName, PHEV phev, ULONG flAttr, BOOL fState) {
  OS2_FAULT_POINT("DosCreateEventSem");
  if (!phev) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> guard(g_lock);
  std::string name = pszName ? pszName : "";
  if (NameTaken(name)) return ERROR_DUPLICATE_NAME;
  auto sem = std::make_shared<EventSem>();
  sem->name = name;
  sem->postCount = fState ? 1 : 0;
  ULONG h = kEventTag | g_nextHandle++;
  g_events[h] = sem;
  *phev = h;
  return NO_ERROR;
}

APIRET DosCloseEventSem(HEV hev) {
  OS2_FAULT_POINT("DosCloseEventSem");
  std::lock_guard<std::mutex> guard(g_lock);
  auto it = g_events.find(hev);
  if (it == g_events.end()) return ERROR_INVALID_HANDLE;
  {
    std::lock_guard<std::mutex> semGuard(it->second->m);
    if (it->second->waiters) return ERROR_SEM_BUSY;
  }
  g_events.erase(it);
  return NO_ERROR;
}

APIRET DosPostEventSem(HEV hev) {
  OS2_FAULT_POINT("DosPostEventSem");
  std::shared_ptr<EventSem> sem = FindEvent(hev);
  if (!sem) return ERROR_INVALID_HANDLE;
  bool already, wake;
  {
    std::lock_guard<std::mutex> guard(sem->m);
    if (sem->postCount >= 0xFFFF) return ERROR_TOO_MANY_POSTS;
    // A post to a posted semaphore still counts, and says so.
    already = sem->postCount > 0;
    ++sem->postCount;
    wake = sem->sleepers > 0;
  }
  if (wake) sem->cv.notify_all();
  return already ? ERROR_ALREADY_POSTED : NO_ERROR;
}

APIRET DosResetEventSem(HEV hev, PULONG pulPostCt) {
  OS2_FAULT_POINT("DosResetEventSem");
  std::shared_ptr<EventSem> sem = FindEvent(hev);
  if (!sem) return ERROR_INVALID_HANDLE;
  std::lock_guard<std::mutex> guard(sem->m);
  if (pulPostCt) *pulPostCt = sem->postCount;
  if (sem->postCount == 0) return ERROR_ALREADY_RESET;
  sem->postCount = 0;
  return NO_ERROR;
}

APIRET DosWaitEventSem(HEV hev, ULONG ulTimeout) {
  OS2_FAULT_POINT("DosWaitEventSem");
  std::shared_ptr<EventSem> sem = FindEvent(hev);
  if (!sem) return ERROR_INVALID_HANDLE;
  std::unique_lock<std::mutex> guard(sem->m);
  if (sem->postCount) return NO_ERROR;
  if (ulTimeout == SEM_IMMEDIATE_RETURN) return ERROR_TIMEOUT;
  ++sem->waiters;
  const auto start = std::chrono::steady_clock::now();
  auto msLeft = [&]() -> ULONG {  // of a timeout
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                    start).count();
    return ms >= (long long)ulTimeout ? 0 : ulTimeout - (ULONG)ms;
  };
  for (int i = 0; i < kLooks && !sem->postCount; i++) {
    if (ulTimeout != SEM_INDEFINITE_WAIT && msLeft() == 0) break;
    guard.unlock();
    std::this_thread::sleep_for(kLookEvery);
    guard.lock();
  }
  bool ok = sem->postCount > 0;
  if (!ok) {
    ++sem->sleepers;
    ok = WaitFor(guard, sem->cv, ulTimeout == SEM_INDEFINITE_WAIT ? ulTimeout : msLeft(),
                 [&] { return sem->postCount > 0; });
    --sem->sleepers;
  }
  --sem->waiters;
  return ok ? NO_ERROR : ERROR_TIMEOUT;
}

namespace {

// The platform's rule for the names of semaphores.
bool IsSemaphoreName(const std::string& name) {
  return name.size() > 7 && strncasecmp(name.c_str(), "\\SEM32\\", 7) == 0;
}

ULONG AddMutex(std::shared_ptr<MutexSem> sem) {
  ULONG h = kMutexTag | g_nextHandle++;
  g_mutexes[h] = std::move(sem);
  return h;
}

}  // namespace

APIRET DosCreateMutexSem(PCSZ pszName, PHMTX phmtx, ULONG flAttr, BOOL fState) {
  OS2_FAULT_POINT("DosCreateMutexSem");
  if (!phmtx) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> guard(g_lock);
  std::string name = pszName ? pszName : "";
  if (!name.empty() && !IsSemaphoreName(name)) return ERROR_INVALID_NAME;
  if (NameTaken(name)) return ERROR_DUPLICATE_NAME;
  auto sem = std::make_shared<MutexSem>();
  sem->name = name;
  if (!name.empty()) {
    sem->host = std::make_unique<os2::NamedMutexFile>();
    APIRET rc = sem->host->Open(name.c_str(), true);
    if (rc) return rc;
    if (fState && !sem->host->Lock(SEM_INDEFINITE_WAIT)) return ERROR_TOO_MANY_SEMAPHORES;
  }
  if (fState) {
    sem->owner = os2::CurrentTid();
    sem->depth = 1;
  }
  *phmtx = AddMutex(std::move(sem));
  return NO_ERROR;
}

APIRET DosOpenMutexSem(PCSZ pszName, PHMTX phmtx) {
  OS2_FAULT_POINT("DosOpenMutexSem");
  if (!phmtx) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> guard(g_lock);
  if (!pszName) {  // by handle: one more open of a semaphore of this process
    auto it = g_mutexes.find(*phmtx);
    if (it == g_mutexes.end()) return ERROR_INVALID_HANDLE;
    ++it->second->opens;
    return NO_ERROR;
  }
  std::string name = pszName;
  if (!IsSemaphoreName(name)) return ERROR_INVALID_NAME;
  for (auto& m : g_mutexes)
    if (strcasecmp(m.second->name.c_str(), name.c_str()) == 0) {
      ++m.second->opens;
      *phmtx = m.first;
      return NO_ERROR;
    }
  for (const auto& e : g_events)
    if (strcasecmp(e.second->name.c_str(), name.c_str()) == 0) return ERROR_INVALID_HANDLE;
  auto sem = std::make_shared<MutexSem>();
  sem->name = name;
  sem->host = std::make_unique<os2::NamedMutexFile>();
  APIRET rc = sem->host->Open(name.c_str(), false);
  if (rc) return rc;
  *phmtx = AddMutex(std::move(sem));
  return NO_ERROR;
}

APIRET DosCloseMutexSem(HMTX hmtx) {
  OS2_FAULT_POINT("DosCloseMutexSem");
  std::lock_guard<std::mutex> guard(g_lock);
  auto it = g_mutexes.find(hmtx);
  if (it == g_mutexes.end()) return ERROR_INVALID_HANDLE;
  if (it->second->opens > 1) {
    --it->second->opens;
    return NO_ERROR;
  }
  if (it->second->depth || it->second->waiters) return ERROR_SEM_BUSY;
  g_mutexes.erase(it);
  return NO_ERROR;
}

APIRET DosRequestMutexSem(HMTX hmtx, ULONG ulTimeout) {
  OS2_FAULT_POINT("DosRequestMutexSem");
  auto start = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> guard(g_lock);
  auto it = g_mutexes.find(hmtx);
  if (it == g_mutexes.end()) return ERROR_INVALID_HANDLE;
  std::shared_ptr<MutexSem> sem = it->second;
  TID me = os2::CurrentTid();
  if (sem->depth && sem->owner == me) {
    if (sem->depth >= 0xFFFF) return ERROR_TOO_MANY_SEM_REQUESTS;
    ++sem->depth;
    return NO_ERROR;
  }
  if (sem->depth && ulTimeout == SEM_IMMEDIATE_RETURN) return ERROR_TIMEOUT;
  ++sem->waiters;
  bool ok = WaitFor(guard, sem->cv, ulTimeout, [&] { return sem->depth == 0; });
  --sem->waiters;
  if (!ok) return ERROR_TIMEOUT;
  sem->owner = me;
  sem->depth = 1;
  if (sem->host) {
    // The other processes' turn is waited for without the tables' lock; the
    // depth of 1 keeps this process's other threads, and the semaphore's
    // closing, away meanwhile.
    ULONG left = ulTimeout;
    if (ulTimeout != SEM_INDEFINITE_WAIT) {
      auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now() - start).count();
      left = spent >= static_cast<long long>(ulTimeout) ? 0 : ulTimeout - static_cast<ULONG>(spent);
    }
    guard.unlock();
    bool got = sem->host->Lock(left);
    guard.lock();
    if (!got) {
      sem->owner = 0;
      sem->depth = 0;
      sem->cv.notify_one();
      return ERROR_TIMEOUT;
    }
  }
  return NO_ERROR;
}

APIRET DosReleaseMutexSem(HMTX hmtx) {
  OS2_FAULT_POINT("DosReleaseMutexSem");
  std::lock_guard<std::mutex> guard(g_lock);
  auto it = g_mutexes.find(hmtx);
  if (it == g_mutexes.end()) return ERROR_INVALID_HANDLE;
  MutexSem& sem = *it->second;
  if (sem.depth == 0 || sem.owner != os2::CurrentTid()) return ERROR_NOT_OWNER;
  if (--sem.depth == 0) {
    if (sem.host) sem.host->Unlock();
    sem.owner = 0;
    sem.cv.notify_one();
  }
  return NO_ERROR;
}
