// DosSetSigHandler: Ctrl+C (SIGINT) delivered to a program's handler.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "os2.h"

namespace {

// Sends SIGINT to the test's own process and checks how DosSetSigHandler passes it on. Handler
// runs on another thread, so it records its calls in shared variables under g_lock and wakes
// WaitForCalls through g_cv. A test that counts calls runs Reset, installs Handler, raises the
// signal and waits before it reads them. The installed action belongs to the process and outlasts
// a test, so the order of tests matters.
std::mutex g_lock;
std::condition_variable g_cv;
int g_calls = 0;
USHORT g_lastNum = 0;
bool g_acknowledge = true;
std::thread::id g_handlerThread;

VOID APIENTRY Handler(USHORT usSigArg, USHORT usSigNum) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_calls++;
  g_lastNum = usSigNum;
  g_handlerThread = std::this_thread::get_id();
  // Called with g_lock held, so a held signal released here must not run Handler on this same
  // thread: the mutex is not recursive.
  if (g_acknowledge) DosSetSigHandler(nullptr, nullptr, nullptr, SIGA_ACKNOWLEDGE, usSigNum);
  g_cv.notify_all();
}

// Does nothing; its address serves as a value that differs from both null and Handler.
VOID APIENTRY OtherHandler(USHORT, USHORT) {}

// Waits until the handler has run `calls` times (a cap against a hang, not a timing).
bool WaitForCalls(int calls) {
  std::unique_lock<std::mutex> lock(g_lock);
  // The predicate covers a handler that ran before the wait began, as well as spurious wakeups.
  return g_cv.wait_for(lock, std::chrono::seconds(20), [&] { return g_calls >= calls; });
}

// Clears the counters only; the installed handler and g_handlerThread stay as they were.
void Reset(bool acknowledge) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_calls = 0;
  g_lastNum = 0;
  g_acknowledge = acknowledge;
}

TEST(DosSetSigHandler, HandlerRunsOnALayerThreadAndRestores) {
  Reset(true);
  PFNSIGHANDLER prev = OtherHandler;
  USHORT prevAction = 99;
  ASSERT_EQ(DosSetSigHandler(Handler, &prev, &prevAction, SIGA_ACCEPT, SIG_CTRLC), 0);
  // These are the process's starting values, so no earlier test may have left a different
  // SIG_CTRLC action behind.
  EXPECT_EQ(prev, nullptr);
  EXPECT_EQ(prevAction, SIGA_KILL);
  kill(getpid(), SIGINT);
  // Waiting between the two signals matters: a SIGINT sent while one is still pending merges with
  // it, and the second call might never come.
  ASSERT_TRUE(WaitForCalls(1));
  kill(getpid(), SIGINT);
  ASSERT_TRUE(WaitForCalls(2));
  {
    std::lock_guard<std::mutex> guard(g_lock);
    EXPECT_EQ(g_lastNum, SIG_CTRLC);
    EXPECT_NE(g_handlerThread, std::this_thread::get_id());
  }
  PFNSIGHANDLER mine = nullptr;
  USHORT myAction = 0;
  ASSERT_EQ(DosSetSigHandler(OtherHandler, &mine, &myAction, SIGA_ACCEPT, SIG_CTRLC), 0);
  EXPECT_EQ(mine, Handler);
  EXPECT_EQ(myAction, SIGA_ACCEPT);
  // ignore: nothing is called, the process goes on
  ASSERT_EQ(DosSetSigHandler(nullptr, nullptr, nullptr, SIGA_IGNORE, SIG_CTRLC), 0);
  // Under the default action this signal would end the test process.
  kill(getpid(), SIGINT);
}

TEST(DosSetSigHandler, HeldUntilAcknowledged) {
  Reset(false);
  ASSERT_EQ(DosSetSigHandler(Handler, nullptr, nullptr, SIGA_ACCEPT, SIG_CTRLC), 0);
  kill(getpid(), SIGINT);
  ASSERT_TRUE(WaitForCalls(1));
  kill(getpid(), SIGINT);
  kill(getpid(), SIGINT);
  // The held signals are delivered once, after the acknowledgement; a further
  // signal after that acknowledgement-free call stays held again.
  ASSERT_EQ(DosSetSigHandler(nullptr, nullptr, nullptr, SIGA_ACKNOWLEDGE, SIG_CTRLC), 0);
  ASSERT_TRUE(WaitForCalls(2));
  ASSERT_EQ(DosSetSigHandler(nullptr, nullptr, nullptr, SIGA_IGNORE, SIG_CTRLC), 0);
  std::lock_guard<std::mutex> guard(g_lock);
  // One call for the first signal and one for the two held together make 2, not 3.
  EXPECT_EQ(g_calls, 2);
}

TEST(DosSetSigHandler, Refusals) {
  EXPECT_EQ(DosSetSigHandler(nullptr, nullptr, nullptr, SIGA_ACCEPT, SIG_CTRLC),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DosSetSigHandler(Handler, nullptr, nullptr, 9, SIG_CTRLC), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DosSetSigHandler(Handler, nullptr, nullptr, SIGA_ACCEPT, SIG_KILLPROCESS),
            ERROR_INVALID_SIGNAL_NUMBER);
  PFNSIGHANDLER prev = OtherHandler;
  EXPECT_EQ(DosSetSigHandler(Handler, &prev, nullptr, SIGA_ACCEPT, SIG_CTRLBREAK), 0);
  // Null although SIG_CTRLC has had handlers: each signal keeps its own.
  EXPECT_EQ(prev, nullptr);
  EXPECT_EQ(DosSetSigHandler(nullptr, nullptr, nullptr, SIGA_KILL, SIG_CTRLBREAK), 0);
}

// Puts back the replaced action and handler, then interrupts itself. GoogleTest runs suites named
// *DeathTest first by default, so the restored action is still SIGA_KILL; after a test that left
// SIGA_IGNORE, the child would wait in pause forever.
void RestoreDefaultAndInterrupt() {
  PFNSIGHANDLER prev = nullptr;
  USHORT action = 0;
  DosSetSigHandler(OtherHandler, &prev, &action, SIGA_ACCEPT, SIG_CTRLC);
  DosSetSigHandler(prev, nullptr, nullptr, action, SIG_CTRLC);
  kill(getpid(), SIGINT);
  for (;;) pause();
}

TEST(DosSetSigHandlerDeathTest, DefaultActionEndsTheProcess) {
  // "fast": a forked child, which starts without the parent's watcher thread
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(RestoreDefaultAndInterrupt(), ::testing::KilledBySignal(SIGINT), "");
}

}  // namespace
