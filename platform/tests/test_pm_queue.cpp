// Message queues across threads: posting wakes the owner, sending and destroying
// from another thread run on the owner's thread, timers tick on the queue of the
// window's thread.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "os2.h"

namespace {

// A window procedure logs what reaches it, and on which thread, while tests post, send, destroy
// and start timers from this or another thread. The fixture gives each test a fresh queue and one
// window, both owned by the test's thread, so a record carrying that thread's id proves where the
// work ran. The log is shared and guarded by a mutex. A sending or destroying thread relies on the
// owner to pump, so those tests pump first and join afterwards.
constexpr ULONG UM_PING = WM_USER + 7;
constexpr ULONG UM_SENT = WM_USER + 8;

// One call of the window procedure; thread is the one that ran the procedure, not the one that
// sent or posted the message.
struct Seen {
  ULONG msg;
  ULONG mp1;
  std::thread::id thread;
};
std::mutex g_lock;
std::vector<Seen> g_seen;

// The inner block gives up g_lock before the default procedure runs: std::mutex is not recursive,
// so a message sent back here from there would otherwise deadlock.
MRESULT EXPENTRY RecordProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  {
    std::lock_guard<std::mutex> lk(g_lock);
    g_seen.push_back({msg, LONGFROMMP(mp1), std::this_thread::get_id()});
  }
  // Doubling the parameter proves to the sender that the answer came from this procedure: 21 comes
  // back as 42.
  if (msg == UM_SENT) return MRFROMLONG(LONGFROMMP(mp1) * 2);
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

class Queue : public ::testing::Test {
 protected:
  void SetUp() override {
    hab = WinInitialize(0);
    ASSERT_NE(hab, NULLHANDLE);
    hmq = WinCreateMsgQueue(hab, 0);
    ASSERT_NE(hmq, NULLHANDLE);
    ASSERT_TRUE(WinRegisterClass(hab, "TestRecord", RecordProc, 0, 0));
    hwnd = WinCreateWindow(HWND_DESKTOP, "TestRecord", "", 0, 0, 0, 10, 10, NULLHANDLE, HWND_TOP,
                           1, nullptr, nullptr);
    ASSERT_NE(hwnd, NULLHANDLE);
    // Drops whatever creating the window recorded, so tests can expect exact counts and look at
    // g_seen[0].
    std::lock_guard<std::mutex> lk(g_lock);
    g_seen.clear();
  }
  void TearDown() override {
    // A test that has destroyed the queue itself sets hmq to 0 to skip this.
    if (hmq) WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
  }
  // Gets and dispatches messages until one of number msg has been dispatched.
  QMSG PumpUntil(ULONG msg) {
    QMSG q{};
    while (WinGetMsg(hab, &q, NULLHANDLE, 0, 0)) {
      // Dispatching comes before the comparison, so the awaited message is already in g_seen on
      // return. WM_QUIT also ends the loop, and q then holds that message instead.
      WinDispatchMsg(hab, &q);
      if (q.msg == msg) break;
    }
    return q;
  }
  HAB hab = 0;
  HMQ hmq = 0;
  HWND hwnd = 0;
};

TEST_F(Queue, PostFromAnotherThreadWakesTheOwner) {
  // Both posts come from one thread, so 41 must arrive before 42 however the two threads are
  // scheduled.
  std::thread poster([&] {
    EXPECT_TRUE(WinPostMsg(hwnd, UM_PING, MPFROMLONG(41), MPVOID));
    EXPECT_TRUE(WinPostQueueMsg(hmq, UM_PING, MPFROMLONG(42), MPVOID));
  });
  QMSG q{};
  ASSERT_TRUE(WinGetMsg(hab, &q, NULLHANDLE, 0, 0));
  EXPECT_EQ(q.hwnd, hwnd);
  EXPECT_EQ(q.msg, UM_PING);
  EXPECT_EQ(LONGFROMMP(q.mp1), 41u);
  WinDispatchMsg(hab, &q);
  ASSERT_TRUE(WinGetMsg(hab, &q, NULLHANDLE, 0, 0));
  EXPECT_EQ(q.hwnd, NULLHANDLE);  // a queue message has no window
  EXPECT_EQ(LONGFROMMP(q.mp1), 42u);
  poster.join();
  std::lock_guard<std::mutex> lk(g_lock);
  // The queue message was read but not dispatched, so only the window message left a record.
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].thread, std::this_thread::get_id());
}

TEST_F(Queue, MessagesComeInOrderAndQuitEndsTheLoop) {
  for (ULONG i = 1; i <= 3; ++i) ASSERT_TRUE(WinPostMsg(hwnd, UM_PING, MPFROMLONG(i), MPVOID));
  ASSERT_TRUE(WinPostMsg(hwnd, WM_QUIT, MPVOID, MPVOID));
  QMSG q{};
  std::vector<ULONG> got;
  while (WinGetMsg(hab, &q, NULLHANDLE, 0, 0)) got.push_back(LONGFROMMP(q.mp1));
  EXPECT_EQ(got, (std::vector<ULONG>{1, 2, 3}));
  // WinGetMsg answers FALSE for WM_QUIT but still fills in q, and takes the message off the queue,
  // as the empty peek below shows.
  EXPECT_EQ(q.msg, (ULONG)WM_QUIT);
  EXPECT_FALSE(WinPeekMsg(hab, &q, NULLHANDLE, 0, 0, PM_REMOVE));
}

TEST_F(Queue, PeekWithAndWithoutRemovingAndFilters) {
  ASSERT_TRUE(WinPostMsg(hwnd, UM_PING, MPFROMLONG(1), MPVOID));
  ASSERT_TRUE(WinPostMsg(hwnd, UM_SENT, MPFROMLONG(2), MPVOID));
  QMSG q{};
  ASSERT_TRUE(WinPeekMsg(hab, &q, NULLHANDLE, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(q.msg, UM_PING);
  // The filter reaches past the older UM_PING, which stays queued and is fetched by the next,
  // unfiltered peek.
  ASSERT_TRUE(WinPeekMsg(hab, &q, NULLHANDLE, UM_SENT, UM_SENT, PM_REMOVE));
  EXPECT_EQ(q.msg, UM_SENT);
  ASSERT_TRUE(WinPeekMsg(hab, &q, NULLHANDLE, 0, 0, PM_REMOVE));
  EXPECT_EQ(q.msg, UM_PING);
  EXPECT_FALSE(WinPeekMsg(hab, &q, NULLHANDLE, 0, 0, PM_REMOVE));
}

TEST_F(Queue, SendFromAnotherThreadRunsOnTheOwnerThread) {
  std::atomic<ULONG> answer{0};
  std::thread sender([&] {
    answer = LONGFROMMR(WinSendMsg(hwnd, UM_SENT, MPFROMLONG(21), MPVOID));
    // Posted once the answer is stored; it gives PumpUntil a message to stop at.
    WinPostMsg(hwnd, UM_PING, MPVOID, MPVOID);
  });
  // Must come before the join: the sender waits in WinSendMsg until this thread serves its queue,
  // so joining first would hang both.
  PumpUntil(UM_PING);
  sender.join();
  EXPECT_EQ(answer.load(), 42u);
  std::lock_guard<std::mutex> lk(g_lock);
  ASSERT_GE(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].msg, UM_SENT);
  EXPECT_EQ(g_seen[0].thread, std::this_thread::get_id());
}

TEST_F(Queue, DestroyFromAnotherThreadRunsOnTheOwnerThread) {
  std::atomic<bool> destroyed{false};
  std::thread worker([&] {
    destroyed = WinDestroyWindow(hwnd) != FALSE;
    // The program's way to wake its loop once the window is gone.
    WinPostQueueMsg(hmq, WM_NULL, MPVOID, MPVOID);
  });
  QMSG q{};
  do {
    // Nothing is dispatched in this loop, so the WM_DESTROY recorded below was delivered from
    // inside WinGetMsg.
    ASSERT_TRUE(WinGetMsg(hab, &q, NULLHANDLE, 0, 0));
  } while (q.msg != WM_NULL);
  worker.join();
  EXPECT_TRUE(destroyed.load());
  EXPECT_FALSE(WinIsWindow(hab, hwnd));
  EXPECT_FALSE(WinPostMsg(hwnd, UM_PING, MPVOID, MPVOID));
  // LOUSHORT keeps the low half of the error value, where the code is.
  EXPECT_EQ(LOUSHORT(WinGetLastError(hab)), PMERR_INVALID_HWND);
  std::lock_guard<std::mutex> lk(g_lock);
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].msg, (ULONG)WM_DESTROY);
  EXPECT_EQ(g_seen[0].thread, std::this_thread::get_id());
}

TEST_F(Queue, TimerTicksUntilStopped) {
  ASSERT_EQ(WinStartTimer(hab, hwnd, 2500, 1), 2500u);
  int ticks = 0;
  QMSG q{};
  while (ticks < 3 && WinGetMsg(hab, &q, NULLHANDLE, 0, 0)) {
    if (q.msg == WM_TIMER) {
      EXPECT_EQ(q.hwnd, hwnd);
      EXPECT_EQ(SHORT1FROMMP(q.mp1), 2500);
      ++ticks;
    }
    WinDispatchMsg(hab, &q);
  }
  EXPECT_EQ(ticks, 3);
  ASSERT_TRUE(WinStopTimer(hab, hwnd, 2500));
  // A second stop finds no timer of that number and answers FALSE.
  EXPECT_FALSE(WinStopTimer(hab, hwnd, 2500));
  // With the timer gone the next message is the one posted after it.
  ASSERT_TRUE(WinPostMsg(hwnd, UM_PING, MPFROMLONG(9), MPVOID));
  ASSERT_TRUE(WinGetMsg(hab, &q, NULLHANDLE, 0, 0));
  EXPECT_EQ(q.msg, UM_PING);
}

TEST_F(Queue, PostedMessagesComeBeforeTimers) {
  // The timer is started first and with interval 0, yet the message posted after it must be
  // fetched before its tick.
  ASSERT_NE(WinStartTimer(hab, hwnd, 5, 0), 0u);
  ASSERT_TRUE(WinPostMsg(hwnd, UM_PING, MPVOID, MPVOID));
  QMSG q{};
  ASSERT_TRUE(WinGetMsg(hab, &q, NULLHANDLE, 0, 0));
  EXPECT_EQ(q.msg, UM_PING);
  ASSERT_TRUE(WinGetMsg(hab, &q, NULLHANDLE, 0, 0));
  EXPECT_EQ(q.msg, (ULONG)WM_TIMER);
}

TEST_F(Queue, TimerStartedElsewhereTicksOnTheWindowsThread) {
  std::thread other([&] { EXPECT_EQ(WinStartTimer(hab, hwnd, 77, 1), 77u); });
  // Joining before any pumping is possible because starting a timer does not wait for the window's
  // thread, unlike a send.
  other.join();
  QMSG q = PumpUntil(WM_TIMER);
  EXPECT_EQ(q.hwnd, hwnd);
  std::lock_guard<std::mutex> lk(g_lock);
  ASSERT_FALSE(g_seen.empty());
  EXPECT_EQ(g_seen.back().msg, (ULONG)WM_TIMER);
  EXPECT_EQ(g_seen.back().mp1, 77u);
  EXPECT_EQ(g_seen.back().thread, std::this_thread::get_id());
}

TEST_F(Queue, DestroyingTheWindowStopsItsTimer) {
  ASSERT_NE(WinStartTimer(hab, hwnd, 3, 0), 0u);
  ASSERT_TRUE(WinDestroyWindow(hwnd));
  EXPECT_FALSE(WinStopTimer(hab, hwnd, 3));
  ASSERT_TRUE(WinPostQueueMsg(hmq, UM_PING, MPVOID, MPVOID));
  QMSG q{};
  ASSERT_TRUE(WinGetMsg(hab, &q, NULLHANDLE, 0, 0));
  EXPECT_EQ(q.msg, UM_PING);
  // A surviving timer with interval 0 would show up here as a WM_TIMER.
  EXPECT_FALSE(WinPeekMsg(hab, &q, NULLHANDLE, 0, 0, PM_REMOVE));
  EXPECT_EQ(WinStartTimer(hab, hwnd, 3, 0), 0u);
}

TEST_F(Queue, OneQueuePerThread) {
  // SetUp has already given this thread its queue, so a second one is refused and the first stays
  // in use.
  EXPECT_EQ(WinCreateMsgQueue(hab, 0), NULLHANDLE);
  EXPECT_EQ(LOUSHORT(WinGetLastError(hab)), PMERR_MSG_QUEUE_ALREADY_EXISTS);
  EXPECT_EQ(WinQueryAnchorBlock(hwnd), hab);
  EXPECT_EQ(WinQueryWindowULong(hwnd, QWL_HMQ), hmq);
  std::thread other([&] {
    // A thread without a queue can neither get messages nor make windows.
    QMSG q{};
    HAB habOther = WinInitialize(0);
    EXPECT_NE(habOther, NULLHANDLE);
    EXPECT_FALSE(WinGetMsg(habOther, &q, NULLHANDLE, 0, 0));
    EXPECT_EQ(WinCreateWindow(HWND_DESKTOP, "TestRecord", "", 0, 0, 0, 1, 1, NULLHANDLE, HWND_TOP,
                              2, nullptr, nullptr),
              NULLHANDLE);
    HMQ mine = WinCreateMsgQueue(habOther, 0);
    EXPECT_NE(mine, NULLHANDLE);
    EXPECT_NE(mine, hmq);
    EXPECT_FALSE(WinDestroyMsgQueue(hmq));  // not this thread's
    EXPECT_TRUE(WinDestroyMsgQueue(mine));
    WinTerminate(habOther);
  });
  other.join();
}

TEST_F(Queue, DestroyingTheQueueDestroysItsWindows) {
  ASSERT_TRUE(WinDestroyMsgQueue(hmq));
  // Keeps TearDown from destroying the queue a second time.
  hmq = 0;
  EXPECT_FALSE(WinIsWindow(hab, hwnd));
  EXPECT_FALSE(WinPostQueueMsg(hmq, UM_PING, MPVOID, MPVOID));
  std::lock_guard<std::mutex> lk(g_lock);
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].msg, (ULONG)WM_DESTROY);
}

TEST_F(Queue, AThreadThatEndsLeavesNoQueueToWaitFor) {
  HWND orphan = NULLHANDLE;
  std::thread other([&] {
    HAB habOther = WinInitialize(0);
    // A failed ASSERT leaves only this lambda; orphan then stays NULLHANDLE and the check after
    // the join ends the test.
    ASSERT_NE(WinCreateMsgQueue(habOther, 0), NULLHANDLE);
    orphan = WinCreateWindow(HWND_DESKTOP, "TestRecord", "", 0, 0, 0, 1, 1, NULLHANDLE, HWND_TOP, 3,
                             nullptr, nullptr);
    // ends without destroying its queue
  });
  other.join();
  ASSERT_NE(orphan, NULLHANDLE);
  // The window handle outlives its thread, but there is no queue left to post to. The send below
  // still runs the procedure, giving 4 * 2 = 8.
  EXPECT_FALSE(WinPostMsg(orphan, UM_PING, MPVOID, MPVOID));
  // Nobody serves that queue any more: a send or a destruction does not wait for it.
  EXPECT_EQ(LONGFROMMR(WinSendMsg(orphan, UM_SENT, MPFROMLONG(4), MPVOID)), 8u);
  EXPECT_TRUE(WinDestroyWindow(orphan));
  EXPECT_FALSE(WinIsWindow(hab, orphan));
}

}  // namespace
