// Threads and critical sections over host threads.
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

#include "internal/faults.h"
#include "internal/threads.h"
#include "os2/dosthread.h"
#include "os2/errors.h"

namespace os2 {
namespace {

struct ThreadRecord {
  bool ended = false;
};

// Never destroyed: threads that are still ending when the process exits use them.
std::mutex& g_lock = *new std::mutex;
std::condition_variable& g_ended = *new std::condition_variable;
std::map<TID, ThreadRecord>& g_threads = *new std::map<TID, ThreadRecord>;  // started by DosCreateThread
TID g_nextTid = 2;                      // 1 is the thread that runs main
thread_local TID t_tid = 1;

struct StartBlock {
  PFNTHREAD pfn;
  ULONG param;
  TID tid;
};

// A host thread whose platform thread ended waits a while for the next
// DosCreateThread, which then costs a hand-over instead of a host thread's
// creation, its stack's pages and, under a sanitizer, its bookkeeping (which
// some sanitizer runtimes never give back). A thread that keeps state of its
// own beyond its end (a PM anchor block, a critical section it did not leave)
// really ends, so that the host's end of the thread cleans up as before.
struct Parked {
  size_t stack;
  bool parked = false;
  StartBlock* work = nullptr;
  std::condition_variable cv;
};
constexpr size_t kMaxParked = 8;
constexpr auto kParkedFor = std::chrono::seconds(10);
std::vector<Parked*>& g_parked = *new std::vector<Parked*>;  // under g_lock
thread_local bool t_keepToEnd = false;
thread_local ULONG t_critDepth = 0;

// Marks the thread ended however it leaves: by returning, or through
// DosExit(EXIT_THREAD), whose host thread exit unwinds this frame too. A
// thread that returned is parked in the same step, so whoever sees it ended
// finds its host thread ready for the next one.
struct EndNotice {
  TID tid;
  Parked* park = nullptr;  // set once the thread function returned
  ~EndNotice() {
    {
      std::lock_guard<std::mutex> guard(g_lock);
      g_threads[tid].ended = true;
      if (park && g_parked.size() < kMaxParked) {
        g_parked.push_back(park);
        park->parked = true;
      }
    }
    g_ended.notify_all();
  }
};

void* ThreadMain(void* arg) {
  auto* sb = static_cast<StartBlock*>(arg);
  size_t stack = 0;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
  }
  for (;;) {
    StartBlock run = *sb;
    delete sb;
    Parked me{stack};
    t_tid = run.tid;
    {
      EndNotice notice{run.tid};
      run.pfn(run.param);
      if (!t_keepToEnd && !t_critDepth) notice.park = &me;
    }
    t_tid = 1;
    std::unique_lock<std::mutex> guard(g_lock);
    if (!me.parked) return nullptr;
    if (!me.cv.wait_for(guard, kParkedFor, [&] { return me.work != nullptr; })) {
      g_parked.erase(std::find(g_parked.begin(), g_parked.end(), &me));
      return nullptr;
    }
    sb = me.work;
  }
}

// Gives sb to a parked host thread with a stack of at least `stack` bytes;
// false when none waits. Called under g_lock.
bool HandToParked(StartBlock* sb, size_t stack) {
  for (size_t i = g_parked.size(); i-- > 0;) {
    Parked* p = g_parked[i];
    if (p->stack < stack) continue;
    g_parked.erase(g_parked.begin() + static_cast<std::ptrdiff_t>(i));
    p->work = sb;
    p->cv.notify_one();
    return true;
  }
  return false;
}

// A child of fork has none of the parent's other threads: none is parked.
void LockForFork() { g_lock.lock(); }
void UnlockAfterFork() { g_lock.unlock(); }
void ForgetParkedAfterFork() {
  g_parked.clear();
  g_lock.unlock();
}

}  // namespace

TID CurrentTid() { return t_tid; }

void KeepThreadToItsEnd() { t_keepToEnd = true; }

}  // namespace os2

using namespace os2;

APIRET DosCreateThread(PTID ptid, PFNTHREAD pfn, ULONG param, ULONG flag, ULONG cbStack) {
  OS2_FAULT_POINT("DosCreateThread");
  if (!ptid || !pfn) return ERROR_INVALID_PARAMETER;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // The platform's stacks are sized for its own code; ours needs more.
  size_t stack = cbStack < 256 * 1024 ? 256 * 1024 : cbStack;
  pthread_attr_setstacksize(&attr, stack);
  auto* sb = new StartBlock{pfn, param, 0};
  TID tid;
  static const bool atfork =
      pthread_atfork(LockForFork, UnlockAfterFork, ForgetParkedAfterFork) == 0;
  (void)atfork;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    sb->tid = g_nextTid++;
    g_threads[sb->tid] = ThreadRecord{};
    tid = sb->tid;
    if (HandToParked(sb, stack)) {
      pthread_attr_destroy(&attr);
      *ptid = tid;
      return NO_ERROR;
    }
  }
  pthread_t th;
  int err = pthread_create(&th, &attr, ThreadMain, sb);
  pthread_attr_destroy(&attr);
  if (err) {
    delete sb;
    std::lock_guard<std::mutex> guard(g_lock);
    g_threads.erase(tid);
    return err == EAGAIN ? ERROR_TOO_MANY_THREADS : ERROR_NOT_ENOUGH_MEMORY;
  }
  *ptid = tid;
  return NO_ERROR;
}

// *ptid 0 waits for any thread; the thread that ended is reported in *ptid.
// A thread's end is reported once.
APIRET DosWaitThread(PTID ptid, ULONG option) {
  OS2_FAULT_POINT("DosWaitThread");
  if (!ptid) return ERROR_INVALID_PARAMETER;
  if (option != DCWW_WAIT && option != DCWW_NOWAIT) return ERROR_INVALID_PARAMETER;
  std::unique_lock<std::mutex> guard(g_lock);
  TID want = *ptid;
  if (want == CurrentTid()) return ERROR_INVALID_THREADID;
  for (;;) {
    if (want != 0) {
      auto it = g_threads.find(want);
      if (it == g_threads.end()) return ERROR_INVALID_THREADID;
      if (it->second.ended) {
        g_threads.erase(it);
        return NO_ERROR;
      }
    } else {
      bool others = false;
      for (auto it = g_threads.begin(); it != g_threads.end(); ++it) {
        if (it->first == CurrentTid()) continue;
        others = true;
        if (it->second.ended) {
          *ptid = it->first;
          g_threads.erase(it);
          return NO_ERROR;
        }
      }
      if (!others) return ERROR_INVALID_THREADID;
    }
    if (option == DCWW_NOWAIT) return ERROR_THREAD_NOT_TERMINATED;
    g_ended.wait(guard);
  }
}

APIRET DosSleep(ULONG msec) {
  OS2_FAULT_POINT("DosSleep");
  if (msec == 0) {
    sched_yield();
    return NO_ERROR;
  }
  struct timespec ts{static_cast<time_t>(msec / 1000), static_cast<long>(msec % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
  return NO_ERROR;
}

// A critical section here excludes only other critical sections: the host
// cannot suspend the process's other threads. It nests, as on the platform.
namespace {
std::recursive_mutex g_critSec;
}  // namespace

APIRET DosEnterCritSec(void) {
  OS2_FAULT_POINT("DosEnterCritSec");
  g_critSec.lock();
  ++t_critDepth;
  return NO_ERROR;
}

APIRET DosExitCritSec(void) {
  OS2_FAULT_POINT("DosExitCritSec");
  if (t_critDepth == 0) return ERROR_CRITSEC_UNDERFLOW;
  --t_critDepth;
  g_critSec.unlock();
  return NO_ERROR;
}
