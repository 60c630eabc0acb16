// Threads, event and mutex semaphores, critical sections.
#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

#include "os2.h"
#include "internal/threads.h"

namespace {
// Atomic because both counting threads may add at the same moment once the event is posted.
std::atomic<int> g_runs{0};
HEV g_go;
// The threads add different amounts, 1 and 10, so a total of 11 shows that each ran exactly once.
void CountAfterGo(ULONG add) {
  DosWaitEventSem(g_go, SEM_INDEFINITE_WAIT);
  g_runs += static_cast<int>(add);
}
}  // namespace

TEST(Threads, CreateWaitAndEventSemaphore) {
  ASSERT_EQ(DosCreateEventSem(nullptr, &g_go, 0, FALSE), NO_ERROR);
  TID t1 = 0, t2 = 0;
  ASSERT_EQ(DosCreateThread(&t1, CountAfterGo, 1, CREATE_READY, 8192), NO_ERROR);
  ASSERT_EQ(DosCreateThread(&t2, CountAfterGo, 10, CREATE_READY, 8192), NO_ERROR);
  EXPECT_NE(t1, t2);
  TID check = t1;
  // The thread cannot have ended yet, as it waits for an event that is posted only on the next
  // line.
  EXPECT_EQ(DosWaitThread(&check, DCWW_NOWAIT), (APIRET)ERROR_THREAD_NOT_TERMINATED);
  ASSERT_EQ(DosPostEventSem(g_go), NO_ERROR);
  // The second post reports that the event was already posted but still counts, which is why the
  // reset further down answers 2.
  EXPECT_EQ(DosPostEventSem(g_go), (APIRET)ERROR_ALREADY_POSTED);
  ASSERT_EQ(DosWaitThread(&t1, DCWW_WAIT), NO_ERROR);
  // A zero ID asks for whichever thread has ended, and the call writes back which one. The end of
  // t1 has been reported already, so only t2 is left.
  TID any = 0;
  ASSERT_EQ(DosWaitThread(&any, DCWW_WAIT), NO_ERROR);
  EXPECT_EQ(any, t2);
  EXPECT_EQ(g_runs.load(), 11);
  EXPECT_EQ(DosWaitThread(&t1, DCWW_WAIT), (APIRET)ERROR_INVALID_THREADID);  // reported once
  ULONG posts = 0;
  EXPECT_EQ(DosResetEventSem(g_go, &posts), NO_ERROR);
  EXPECT_EQ(posts, 2u);
  EXPECT_EQ(DosResetEventSem(g_go, &posts), (APIRET)ERROR_ALREADY_RESET);
  // The successful reset took the posted state away, so a wait that may not block times out.
  EXPECT_EQ(DosWaitEventSem(g_go, SEM_IMMEDIATE_RETURN), (APIRET)ERROR_TIMEOUT);
  EXPECT_EQ(DosCloseEventSem(g_go), NO_ERROR);
  EXPECT_EQ(DosPostEventSem(g_go), (APIRET)ERROR_INVALID_HANDLE);
}

namespace {
HMTX g_mtx;
int g_counter = 0;
// g_counter is a plain int, so an addition made without exclusion could be lost and show in the
// total. Every request needs its own release: after the first release the thread still owns the
// mutex.
void AddUnderMutex(ULONG times) {
  for (ULONG i = 0; i < times; ++i) {
    DosRequestMutexSem(g_mtx, SEM_INDEFINITE_WAIT);
    DosRequestMutexSem(g_mtx, SEM_INDEFINITE_WAIT);  // nests for its owner
    ++g_counter;
    DosReleaseMutexSem(g_mtx);
    DosReleaseMutexSem(g_mtx);
  }
}
int g_critCounter = 0;
// Counts in a plain int too, with the critical section as the only thing that keeps the threads'
// additions apart.
void AddInCritSec(ULONG times) {
  for (ULONG i = 0; i < times; ++i) {
    DosEnterCritSec();
    ++g_critCounter;
    DosExitCritSec();
  }
}
}  // namespace

TEST(Threads, MutexSemaphoreExcludesAndBelongsToItsOwner) {
  ASSERT_EQ(DosCreateMutexSem(nullptr, &g_mtx, 0, FALSE), NO_ERROR);
  TID t[3];
  for (auto& tid : t) ASSERT_EQ(DosCreateThread(&tid, AddUnderMutex, 2000, CREATE_READY, 0), NO_ERROR);
  for (auto& tid : t) ASSERT_EQ(DosWaitThread(&tid, DCWW_WAIT), NO_ERROR);
  // Three threads with 2000 rounds each. They have all been waited for, so the plain int can be
  // read without the mutex.
  EXPECT_EQ(g_counter, 6000);
  // This thread has never requested the mutex, and releasing it is refused although nobody else
  // owns it any more.
  EXPECT_EQ(DosReleaseMutexSem(g_mtx), (APIRET)ERROR_NOT_OWNER);
  ASSERT_EQ(DosRequestMutexSem(g_mtx, SEM_IMMEDIATE_RETURN), NO_ERROR);
  // An owned mutex cannot be closed, not even by its owner; the release has to come first.
  EXPECT_EQ(DosCloseMutexSem(g_mtx), (APIRET)ERROR_SEM_BUSY);
  ASSERT_EQ(DosReleaseMutexSem(g_mtx), NO_ERROR);
  EXPECT_EQ(DosCloseMutexSem(g_mtx), NO_ERROR);
  HMTX named, again;
  ASSERT_EQ(DosCreateMutexSem("\\SEM32\\ONE", &named, 0, TRUE), NO_ERROR);
  static_assert(ERROR_DUPLICATE_NAME == 285, "the platform's code for a semaphore name in use");
  // Names are compared without regard to case. The event semaphore below is refused as well, since
  // both kinds share one set of names.
  EXPECT_EQ(DosCreateMutexSem("\\sem32\\one", &again, 0, FALSE), (APIRET)ERROR_DUPLICATE_NAME);
  HEV ev;
  EXPECT_EQ(DosCreateEventSem("\\SEM32\\One", &ev, 0, FALSE), (APIRET)ERROR_DUPLICATE_NAME);
  ASSERT_EQ(DosReleaseMutexSem(named), NO_ERROR);  // created owned
  EXPECT_EQ(DosCloseMutexSem(named), NO_ERROR);
}

TEST(Threads, CriticalSectionsNestAndExclude) {
  TID t[3];
  for (auto& tid : t) ASSERT_EQ(DosCreateThread(&tid, AddInCritSec, 2000, CREATE_READY, 0), NO_ERROR);
  // Two entries need two exits, and a third finds nothing to leave. The workers may still be
  // entering and leaving sections of their own, yet the extra exit must fail for this thread.
  ASSERT_EQ(DosEnterCritSec(), NO_ERROR);
  ASSERT_EQ(DosEnterCritSec(), NO_ERROR);
  ASSERT_EQ(DosExitCritSec(), NO_ERROR);
  ASSERT_EQ(DosExitCritSec(), NO_ERROR);
  EXPECT_EQ(DosExitCritSec(), (APIRET)ERROR_CRITSEC_UNDERFLOW);
  for (auto& tid : t) ASSERT_EQ(DosWaitThread(&tid, DCWW_WAIT), NO_ERROR);
  EXPECT_EQ(g_critCounter, 6000);
}

// Handle numbers go round after very many semaphores, and never give out the
// handle of one that is still open.
TEST(Threads, SemaphoreHandlesGoRoundPastOpenOnes) {
  HEV hevOld = 0, hevNew = 0, hevWrapped = 0;
  ASSERT_EQ(DosCreateEventSem(nullptr, &hevOld, 0, FALSE), NO_ERROR);
  HMTX hmtx = 0;
  os2::SetNextSemaphoreNumber(hevOld & 0x0FFFFFFF);  // the mutex may take it: another kind
  ASSERT_EQ(DosCreateMutexSem(nullptr, &hmtx, 0, FALSE), NO_ERROR);
  os2::SetNextSemaphoreNumber(hevOld & 0x0FFFFFFF);
  ASSERT_EQ(DosCreateEventSem(nullptr, &hevNew, 0, FALSE), NO_ERROR);
  EXPECT_NE(hevNew, hevOld);
  os2::SetNextSemaphoreNumber(0x0FFFFFFF);
  HEV hevLast = 0;
  ASSERT_EQ(DosCreateEventSem(nullptr, &hevLast, 0, FALSE), NO_ERROR);
  ASSERT_EQ(DosCreateEventSem(nullptr, &hevWrapped, 0, FALSE), NO_ERROR);
  EXPECT_EQ(hevWrapped & 0xF0000000, hevOld & 0xF0000000);  // still an event's handle
  EXPECT_NE(hevWrapped, hevLast);
  // Each handle is its own semaphore: posting the new one leaves the old one reset.
  EXPECT_EQ(DosPostEventSem(hevNew), NO_ERROR);
  EXPECT_EQ(DosWaitEventSem(hevOld, SEM_IMMEDIATE_RETURN), (APIRET)ERROR_TIMEOUT);
  EXPECT_EQ(DosWaitEventSem(hevNew, SEM_IMMEDIATE_RETURN), NO_ERROR);
  EXPECT_EQ(DosRequestMutexSem(hmtx, SEM_IMMEDIATE_RETURN), NO_ERROR);
  EXPECT_EQ(DosReleaseMutexSem(hmtx), NO_ERROR);
  for (HEV h : {hevOld, hevNew, hevLast, hevWrapped}) EXPECT_EQ(DosCloseEventSem(h), NO_ERROR);
  EXPECT_EQ(DosCloseMutexSem(hmtx), NO_ERROR);
}

TEST(Threads, TimedWaitEndsWithTimeout) {
  HEV hev;
  ASSERT_EQ(DosCreateEventSem(nullptr, &hev, 0, FALSE), NO_ERROR);
  EXPECT_EQ(DosWaitEventSem(hev, 1), (APIRET)ERROR_TIMEOUT);
  ASSERT_EQ(DosPostEventSem(hev), NO_ERROR);
  // The event was posted before this wait began. A post stays in force until a reset, so the wait
  // ends at once.
  EXPECT_EQ(DosWaitEventSem(hev, 1), NO_ERROR);
  EXPECT_EQ(DosWaitEventSem(0x7777, 1), (APIRET)ERROR_INVALID_HANDLE);
  // On OS/2 thread 1 is the first thread of the process, not one made by DosCreateThread. Waiting
  // for it is refused as an invalid ID instead of being reported as still running.
  TID me = 1;
  EXPECT_EQ(DosWaitThread(&me, DCWW_NOWAIT), (APIRET)ERROR_INVALID_THREADID);
  DosCloseEventSem(hev);
}

// A waiter first looks for the post for a while before it sleeps: a post
// that comes while it looks and one that comes when it sleeps both end the
// wait, and a waiter still looking keeps the semaphore from being closed.
namespace {
HEV g_late;
ULONG g_lateMs;
void PostLater(ULONG) {
  DosSleep(g_lateMs);
  DosPostEventSem(g_late);
}
std::atomic<bool> g_waiting{false};
void WaitLate(ULONG) {
  g_waiting = true;
  DosWaitEventSem(g_late, SEM_INDEFINITE_WAIT);
}
}  // namespace

TEST(Threads, AWaitSeesAPostWhetherItLooksOrSleeps) {
  ASSERT_EQ(DosCreateEventSem(nullptr, &g_late, 0, FALSE), NO_ERROR);
  for (ULONG ms : {0u, 1u, 30u}) {
    g_lateMs = ms;
    TID tid;
    ASSERT_EQ(DosCreateThread(&tid, PostLater, 0, CREATE_READY, 65536), NO_ERROR);
    EXPECT_EQ(DosWaitEventSem(g_late, 5000), NO_ERROR) << ms;
    ASSERT_EQ(DosWaitThread(&tid, DCWW_WAIT), NO_ERROR);
    ULONG posts = 0;
    EXPECT_EQ(DosResetEventSem(g_late, &posts), NO_ERROR);
    EXPECT_EQ(posts, 1u);
  }
  EXPECT_EQ(DosWaitEventSem(g_late, 1), (APIRET)ERROR_TIMEOUT);  // ends the looks early
  TID waiter;
  ASSERT_EQ(DosCreateThread(&waiter, WaitLate, 0, CREATE_READY, 65536), NO_ERROR);
  // Started is not yet waiting: a thread that has not been scheduled since
  // would let the close through.
  while (!g_waiting) DosSleep(1);
  DosSleep(20);
  EXPECT_EQ(DosCloseEventSem(g_late), (APIRET)ERROR_SEM_BUSY);
  ASSERT_EQ(DosPostEventSem(g_late), NO_ERROR);
  ASSERT_EQ(DosWaitThread(&waiter, DCWW_WAIT), NO_ERROR);
  EXPECT_EQ(DosCloseEventSem(g_late), NO_ERROR);
}

// Hand-offs as a decoding run makes them: two threads pass a turn back and
// forth through two semaphores, each waiting and resetting its own, thousands
// of times, some waits with a timeout and some without. A post that slips in
// between a waiter's last look and its sleep would hang one side until its
// timeout: every wait has to end posted.
namespace {
HEV g_ping, g_pong;
constexpr int kRounds = 20000;
std::atomic<int> g_pongFailures{0};
void Pong(ULONG) {
  for (int i = 0; i < kRounds; i++) {
    ULONG posts = 0;
    if (DosWaitEventSem(g_ping, i % 2 ? 10000 : SEM_INDEFINITE_WAIT) != NO_ERROR ||
        DosResetEventSem(g_ping, &posts) != NO_ERROR || posts != 1 ||
        DosPostEventSem(g_pong) != NO_ERROR)
      g_pongFailures++;
  }
}
}  // namespace

TEST(Threads, HandOffsBackAndForthAreNeverLost) {
  ASSERT_EQ(DosCreateEventSem(nullptr, &g_ping, 0, FALSE), NO_ERROR);
  ASSERT_EQ(DosCreateEventSem(nullptr, &g_pong, 0, FALSE), NO_ERROR);
  TID tid;
  ASSERT_EQ(DosCreateThread(&tid, Pong, 0, CREATE_READY, 65536), NO_ERROR);
  int failures = 0;
  for (int i = 0; i < kRounds; i++) {
    ULONG posts = 0;
    if (DosPostEventSem(g_ping) != NO_ERROR ||
        DosWaitEventSem(g_pong, i % 3 ? 10000 : SEM_INDEFINITE_WAIT) != NO_ERROR ||
        DosResetEventSem(g_pong, &posts) != NO_ERROR || posts != 1)
      failures++;
  }
  ASSERT_EQ(DosWaitThread(&tid, DCWW_WAIT), NO_ERROR);
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(g_pongFailures.load(), 0);
  EXPECT_EQ(DosCloseEventSem(g_ping), NO_ERROR);
  EXPECT_EQ(DosCloseEventSem(g_pong), NO_ERROR);
}

// One post ends the wait of every thread asleep on the semaphore, timed or
// not; a timed wait that nobody posts ends with 640 no earlier than asked; and
// the count stops at 65535 posts.
namespace {
HEV g_all;
std::atomic<int> g_released{0};
std::atomic<int> g_asleep{0};
void WaitForAll(ULONG timed) {
  g_asleep++;
  if (DosWaitEventSem(g_all, timed ? 60000 : SEM_INDEFINITE_WAIT) == NO_ERROR) g_released++;
}
}  // namespace

TEST(Threads, OnePostWakesEverySleeperAndCountsAreBounded) {
  ASSERT_EQ(DosCreateEventSem(nullptr, &g_all, 0, FALSE), NO_ERROR);
  TID tids[4];
  for (ULONG i = 0; i < 4; i++)
    ASSERT_EQ(DosCreateThread(&tids[i], WaitForAll, i % 2, CREATE_READY, 65536), NO_ERROR);
  while (g_asleep.load() < 4) DosSleep(1);
  DosSleep(50);  // past their looks: asleep (one not yet waiting finds the post at once)
  ASSERT_EQ(DosPostEventSem(g_all), NO_ERROR);
  for (auto& tid : tids) ASSERT_EQ(DosWaitThread(&tid, DCWW_WAIT), NO_ERROR);
  EXPECT_EQ(g_released.load(), 4);

  ULONG posts = 0;
  ASSERT_EQ(DosResetEventSem(g_all, &posts), NO_ERROR);
  EXPECT_EQ(posts, 1u);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(DosWaitEventSem(g_all, 30), (APIRET)ERROR_TIMEOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));

  APIRET last = NO_ERROR;
  ULONG accepted = 0;
  for (ULONG i = 0; i < 0x10000; i++) {
    last = DosPostEventSem(g_all);
    if (last == NO_ERROR || last == ERROR_ALREADY_POSTED) accepted++;
  }
  EXPECT_EQ(last, (APIRET)ERROR_TOO_MANY_POSTS);
  EXPECT_EQ(accepted, 0xFFFFu);
  EXPECT_EQ(DosResetEventSem(g_all, &posts), NO_ERROR);
  EXPECT_EQ(posts, 0xFFFFu);
  EXPECT_EQ(DosPostEventSem(g_all), NO_ERROR);
  EXPECT_EQ(DosCloseEventSem(g_all), NO_ERROR);
}

namespace {
std::atomic<bool> g_pastExit{false};
// The flag is set only if DosExit returns to its caller, so it must still be false after the
// thread has been waited for.
void EndThroughDosExit(ULONG) {
  DosExit(EXIT_THREAD, 0);
  g_pastExit = true;
}
}  // namespace

TEST(Threads, ThreadEndedThroughDosExitIsReported) {
  TID tid = 0;
  ASSERT_EQ(DosCreateThread(&tid, EndThroughDosExit, 0, CREATE_READY, 0), NO_ERROR);
  ASSERT_EQ(DosWaitThread(&tid, DCWW_WAIT), NO_ERROR);
  EXPECT_FALSE(g_pastExit.load());
}

namespace {
std::atomic<ULONG> g_infoTid{0};
void RecordInfoBlockTid(ULONG) {
  PTIB ptib = nullptr;
  if (DosGetInfoBlocks(&ptib, nullptr) == NO_ERROR) g_infoTid = ptib->tib_ptib2->tib2_ultid;
}
}  // namespace

TEST(Threads, InfoBlocksNameTheProcessAndTheCallingThread) {
  PTIB ptib = nullptr;
  PPIB ppib = nullptr;
  ASSERT_EQ(DosGetInfoBlocks(&ptib, &ppib), NO_ERROR);
  EXPECT_EQ(ppib->pib_ulpid, static_cast<ULONG>(getpid()));
  EXPECT_EQ(ppib->pib_ulppid, static_cast<ULONG>(getppid()));
  EXPECT_EQ(ptib->tib_ptib2->tib2_ultid, 1u);
  TID tid = 0;
  ASSERT_EQ(DosCreateThread(&tid, RecordInfoBlockTid, 0, CREATE_READY, 8192), NO_ERROR);
  ASSERT_EQ(DosWaitThread(&tid, DCWW_WAIT), NO_ERROR);
  EXPECT_EQ(g_infoTid.load(), tid);
  EXPECT_NE(tid, 1u);
}

namespace {
// What a thread saw of itself: its host thread, platform id and stack.
struct Seen {
  pid_t host = 0;
  ULONG tid = 0;
  size_t stack = 0;
};
Seen g_seen;
void RecordSelf(ULONG how) {
  PTIB ptib = nullptr;
  DosGetInfoBlocks(&ptib, nullptr);
  g_seen.host = gettid();
  g_seen.tid = ptib->tib_ptib2->tib2_ultid;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &g_seen.stack);
    pthread_attr_destroy(&attr);
  }
  if (how == 1) WinInitialize(0);
  if (how == 2) DosExit(EXIT_THREAD, 0);
}
Seen RunThread(ULONG how, ULONG cbStack) {
  g_seen = Seen{};
  TID tid = 0;
  EXPECT_EQ(DosCreateThread(&tid, RecordSelf, how, CREATE_READY, cbStack), NO_ERROR);
  EXPECT_EQ(DosWaitThread(&tid, DCWW_WAIT), NO_ERROR);
  EXPECT_EQ(g_seen.tid, tid);
  return g_seen;
}
}  // namespace

// A host thread whose thread ended serves the next one, which is a new
// platform thread all the same; one that holds a PM anchor block, or that
// left through DosExit, really ends; a larger stack gets a thread of its own.
TEST(Threads, AnEndedThreadsHostThreadServesTheNext) {
  Seen first = RunThread(0, 8192);
  Seen second = RunThread(0, 8192);
  EXPECT_EQ(second.host, first.host);
  EXPECT_NE(second.tid, first.tid);
  Seen pm = RunThread(1, 8192);
  EXPECT_EQ(pm.host, first.host);
  Seen afterPm = RunThread(0, 8192);
  EXPECT_NE(afterPm.host, pm.host);
  Seen exited = RunThread(2, 8192);
  EXPECT_EQ(exited.host, afterPm.host);
  Seen afterExit = RunThread(0, 8192);
  EXPECT_NE(afterExit.host, exited.host);
  Seen big = RunThread(0, 4 * 1024 * 1024);
  EXPECT_NE(big.host, afterExit.host);
  EXPECT_GE(big.stack, 4u * 1024 * 1024);
  // The main thread is the platform's thread 1 throughout.
  PTIB ptib = nullptr;
  ASSERT_EQ(DosGetInfoBlocks(&ptib, nullptr), NO_ERROR);
  EXPECT_EQ(ptib->tib_ptib2->tib2_ultid, 1u);
}
