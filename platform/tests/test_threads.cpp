// Threads, event and mutex semaphores, critical sections.
#include <gtest/gtest.h>

#include <atomic>

#include "os2.h"

namespace {
std::atomic<int> g_runs{0};
HEV g_go;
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
  EXPECT_EQ(DosWaitThread(&check, DCWW_NOWAIT), (APIRET)ERROR_THREAD_NOT_TERMINATED);
  ASSERT_EQ(DosPostEventSem(g_go), NO_ERROR);
  EXPECT_EQ(DosPostEventSem(g_go), (APIRET)ERROR_ALREADY_POSTED);
  ASSERT_EQ(DosWaitThread(&t1, DCWW_WAIT), NO_ERROR);
  TID any = 0;
  ASSERT_EQ(DosWaitThread(&any, DCWW_WAIT), NO_ERROR);
  EXPECT_EQ(any, t2);
  EXPECT_EQ(g_runs.load(), 11);
  EXPECT_EQ(DosWaitThread(&t1, DCWW_WAIT), (APIRET)ERROR_INVALID_THREADID);  // reported once
  ULONG posts = 0;
  EXPECT_EQ(DosResetEventSem(g_go, &posts), NO_ERROR);
  EXPECT_EQ(posts, 2u);
  EXPECT_EQ(DosResetEventSem(g_go, &posts), (APIRET)ERROR_ALREADY_RESET);
  EXPECT_EQ(DosWaitEventSem(g_go, SEM_IMMEDIATE_RETURN), (APIRET)ERROR_TIMEOUT);
  EXPECT_EQ(DosCloseEventSem(g_go), NO_ERROR);
  EXPECT_EQ(DosPostEventSem(g_go), (APIRET)ERROR_INVALID_HANDLE);
}
