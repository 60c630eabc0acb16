// Event and mutex semaphores. A named mutex semaphore is shared by every
// process of the instance that opens its name (the host file of
// NamedMutexFile); event semaphores, named or not, are known inside the
// process only.
#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <strings.h>

#include "internal/faults.h"
#include "internal/namedobjects.h"
#include "internal/threads.h"
#include "os2/dosthread.h"
#include "os2/errors.h"

namespace {

// An event semaphore is a post count and a wake-up word, both atomics, so that
// threads handing buffers to each other pay no system call when the event is
// there already as the waiter looks, nor when nobody sleeps as the poster
// posts. A waiter that finds no post looks again a few times with the
// processor's pause hint (a hand-off between threads on two processors often
// comes within that), then sleeps on the wake-up word until a post changes
// it. A poster wakes the word's sleepers only when there are any: each
// sleeper counts itself in `sleepers` before it looks at the count a last
// time, and each poster raises the count before it looks at `sleepers`, so of
// a sleeper going to sleep and a post coming in, at least one sees the other.
struct EventSem {
  std::string name;
  std::atomic<ULONG> postCount{0};  // posts since the last reset; posted while non-zero
  std::atomic<ULONG> waiters{0};    // threads in DosWaitEventSem (closing is refused then)
  std::atomic<ULONG> sleepers{0};   // of those, the ones asleep or about to be
  std::atomic<uint32_t> wakeWord{0};  // changed by each post that finds sleepers
};

// The looks before sleeping last at most this long: long enough for the usual
// gap between two hand-offs of a decoding run (a member's file finished, the
// next one made), far shorter than the time slice of a thread that the looks
// keep from a processor, and shorter where the process has only two
// processors. Measured on expansions of thousands of small files: 30 us on two
// processors (5 us would spare the decoder 5% where nothing is written, and
// cost 10% where files are), 50 us on more.
long long SpinNs() {
  static const long long ns = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    int cpus = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    return cpus <= 1 ? 0LL : cpus == 2 ? 30000LL : 50000LL;
  }();
  return ns;
}

inline void CpuPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Sleeps while *word holds `seen`, for at most `ns` nanoseconds (no bound when
// ns < 0). Returns at a wake-up, a change of the word, a signal or the bound:
// the caller looks again in every case.
void SleepOnWord(std::atomic<uint32_t>& word, uint32_t seen, long long ns) {
  struct timespec ts, *pts = nullptr;
  if (ns >= 0) {
    ts.tv_sec = static_cast<time_t>(ns / 1000000000);
    ts.tv_nsec = static_cast<long>(ns % 1000000000);
    pts = &ts;
  }
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, seen, pts, nullptr, 0);
}

void WakeWord(std::atomic<uint32_t>& word) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr,
          nullptr, 0);
}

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
// outlives its handle's closing by another thread. The event calls only look
// a handle up: they share the tables' lock with each other (g_eventsLock,
// taken for reading), and only creating and closing an event take it alone.
std::mutex g_lock;
std::shared_mutex g_eventsLock;
std::map<ULONG, std::shared_ptr<EventSem>> g_events;
std::map<ULONG, std::shared_ptr<MutexSem>> g_mutexes;
ULONG g_nextHandle = 1;
constexpr ULONG kEventTag = 0x10000000;
constexpr ULONG kMutexTag = 0x20000000;
constexpr ULONG kTagBits = 0xF0000000;

// A handle of `tag` that no open semaphore of `table` has: the numbers go
// round below the tag bits, and one still in use is passed over. With g_lock
// held (and g_eventsLock, for g_events).
template <typename Table>
ULONG NewHandle(ULONG tag, const Table& table) {
  for (;;) {
    ULONG h = tag | (g_nextHandle++ & ~kTagBits);
    if (h != tag && table.find(h) == table.end()) return h;
  }
}

// With g_lock held (and g_eventsLock, for g_events).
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
  std::shared_lock<std::shared_mutex> guard(g_eventsLock);
  auto it = g_events.find(hev);
  return it == g_events.end() ? nullptr : it->second;
}

}  // namespace

void os2::SetNextSemaphoreNumber(ULONG n) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_nextHandle = n;
}

APIRET DosCreateEventSem(PCSZ pszName, PHEV phev, ULONG flAttr, BOOL fState) {
  OS2_FAULT_POINT("DosCreateEventSem");
  if (!phev) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> guard(g_lock);
  std::lock_guard<std::shared_mutex> events(g_eventsLock);
  std::string name = pszName ? pszName : "";
  if (NameTaken(name)) return ERROR_DUPLICATE_NAME;
  auto sem = std::make_shared<EventSem>();
  sem->name = name;
  sem->postCount.store(fState ? 1 : 0);
  ULONG h = NewHandle(kEventTag, g_events);
  g_events[h] = sem;
  *phev = h;
  return NO_ERROR;
}

APIRET DosCloseEventSem(HEV hev) {
  OS2_FAULT_POINT("DosCloseEventSem");
  std::lock_guard<std::mutex> guard(g_lock);
  std::lock_guard<std::shared_mutex> events(g_eventsLock);
  auto it = g_events.find(hev);
  if (it == g_events.end()) return ERROR_INVALID_HANDLE;
  if (it->second->waiters.load()) return ERROR_SEM_BUSY;
  g_events.erase(it);
  return NO_ERROR;
}

APIRET DosPostEventSem(HEV hev) {
  OS2_FAULT_POINT("DosPostEventSem");
  std::shared_ptr<EventSem> sem = FindEvent(hev);
  if (!sem) return ERROR_INVALID_HANDLE;
  ULONG posts = sem->postCount.load();
  do {
    if (posts >= 0xFFFF) return ERROR_TOO_MANY_POSTS;
  } while (!sem->postCount.compare_exchange_weak(posts, posts + 1));
  if (sem->sleepers.load()) {
    sem->wakeWord.fetch_add(1);
    WakeWord(sem->wakeWord);
  }
  // A post to a posted semaphore still counts, and says so.
  return posts > 0 ? ERROR_ALREADY_POSTED : NO_ERROR;
}

APIRET DosResetEventSem(HEV hev, PULONG pulPostCt) {
  OS2_FAULT_POINT("DosResetEventSem");
  std::shared_ptr<EventSem> sem = FindEvent(hev);
  if (!sem) return ERROR_INVALID_HANDLE;
  ULONG posts = sem->postCount.exchange(0);
  if (pulPostCt) *pulPostCt = posts;
  return posts == 0 ? ERROR_ALREADY_RESET : NO_ERROR;
}

APIRET DosWaitEventSem(HEV hev, ULONG ulTimeout) {
  OS2_FAULT_POINT("DosWaitEventSem");
  std::shared_ptr<EventSem> sem = FindEvent(hev);
  if (!sem) return ERROR_INVALID_HANDLE;
  if (sem->postCount.load()) return NO_ERROR;
  if (ulTimeout == SEM_IMMEDIATE_RETURN) return ERROR_TIMEOUT;
  sem->waiters.fetch_add(1);
  const auto start = std::chrono::steady_clock::now();
  bool ok = false;
  {
    const auto spinEnd = start + std::chrono::nanoseconds(SpinNs());
    for (unsigned i = 1; !ok; i++) {
      CpuPause();
      ok = sem->postCount.load(std::memory_order_acquire) > 0;
      if (!ok && i % 16 == 0 && std::chrono::steady_clock::now() >= spinEnd) break;
    }
  }
  if (!ok) {
    const bool timed = ulTimeout != SEM_INDEFINITE_WAIT;
    const auto deadline = start + std::chrono::milliseconds(timed ? ulTimeout : 0);
    sem->sleepers.fetch_add(1);
    for (;;) {
      uint32_t seen = sem->wakeWord.load();
      if ((ok = sem->postCount.load() > 0)) break;
      long long ns = -1;
      if (timed) {
        ns = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline -
                                                                  std::chrono::steady_clock::now())
                 .count();
        if (ns <= 0) break;
      }
      SleepOnWord(sem->wakeWord, seen, ns);
    }
    sem->sleepers.fetch_sub(1);
    ok = ok || sem->postCount.load() > 0;
  }
  sem->waiters.fetch_sub(1);
  return ok ? NO_ERROR : ERROR_TIMEOUT;
}

namespace {

// The platform's rule for the names of semaphores.
bool IsSemaphoreName(const std::string& name) {
  return name.size() > 7 && strncasecmp(name.c_str(), "\\SEM32\\", 7) == 0;
}

ULONG AddMutex(std::shared_ptr<MutexSem> sem) {
  ULONG h = NewHandle(kMutexTag, g_mutexes);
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
