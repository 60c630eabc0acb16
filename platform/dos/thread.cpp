// Threads and critical sections over host threads.
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>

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

// Marks the thread ended however it leaves: by returning, or through
// DosExit(EXIT_THREAD), whose host thread exit unwinds this frame too.
struct EndNotice {
  TID tid;
  ~EndNotice() {
    {
      std::lock_guard<std::mutex> guard(g_lock);
      g_threads[tid].ended = true;
    }
    g_ended.notify_all();
  }
};

void* ThreadMain(void* arg) {
  StartBlock sb = *static_cast<StartBlock*>(arg);
  delete static_cast<StartBlock*>(arg);
  t_tid = sb.tid;
  EndNotice notice{sb.tid};
  sb.pfn(sb.param);
  return nullptr;
}

}  // namespace

TID CurrentTid() { return t_tid; }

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
  {
    std::lock_guard<std::mutex> guard(g_lock);
    sb->tid = g_nextTid++;
    g_threads[sb->tid] = ThreadRecord{};
  }
  TID tid = sb->tid;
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
thread_local ULONG t_critDepth = 0;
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
