// Queues of this process: DosCreateQueue, DosOpenQueue, DosWriteQueue,
// DosReadQueue, DosQueryQueue, DosPurgeQueue, DosCloseQueue.
#include <gtest/gtest.h>
#include <os2.h>

#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

// Exercises the queue calls from inside one process, with no second program involved. Each test
// creates a queue through the fixture, which keeps the handle in hq and the name in name, then
// writes elements and reads them back to check order, contents and error codes. Most ordering
// checks go through ReadRequest, which turns any failed read into -1. TearDown closes whatever hq
// still holds, so a test that closes the queue itself must zero hq or store a new handle there.
struct QueueFixture : ::testing::Test {
  HQUEUE hq = 0;
  std::string name;
  void Create(ULONG order) {
    // The counter outlives the single test, so each queue gets a fresh name and one left open by a
    // failed test cannot cause a duplicate in the next.
    static int n = 0;
    name = "\\QUEUES\\TESTQ" + std::to_string(++n) + ".QUE";
    ASSERT_EQ(DosCreateQueue(&hq, order, name.c_str()), NO_ERROR);
  }
  void TearDown() override {
    if (hq) DosCloseQueue(hq);
  }
  // Reads one element without waiting; its request word, or -1 on error.
  long ReadRequest(PVOID* data = nullptr, BYTE* prio = nullptr) {
    REQUESTDATA req{};
    ULONG cb = 0;
    PVOID p = nullptr;
    BYTE pr = 0;
    // Every failure becomes -1, so an empty queue and a bad handle look alike here; tests that
    // care which error it was call DosReadQueue directly.
    if (DosReadQueue(hq, &req, &cb, &p, 0, DCWW_NOWAIT, &pr, 0) != NO_ERROR) return -1;
    if (data) *data = p;
    if (prio) *prio = pr;
    return static_cast<long>(req.ulData);
  }
};

TEST_F(QueueFixture, FifoKeepsOrderAndHandsDataOverUncopied) {
  Create(QUE_FIFO | QUE_NOCONVERT_ADDRESS);
  ULONG a = 11, b = 22;
  ASSERT_EQ(DosWriteQueue(hq, 1, sizeof a, &a, 0), NO_ERROR);
  ASSERT_EQ(DosWriteQueue(hq, 2, sizeof b, &b, 0), NO_ERROR);
  ULONG count = 0;
  ASSERT_EQ(DosQueryQueue(hq, &count), NO_ERROR);
  EXPECT_EQ(count, 2u);

  REQUESTDATA req{};
  ULONG cb = 0;
  PVOID p = nullptr;
  BYTE prio = 9;
  ASSERT_EQ(DosReadQueue(hq, &req, &cb, &p, 0, DCWW_WAIT, &prio, 0), NO_ERROR);
  EXPECT_EQ(req.pid, static_cast<PID>(getpid()));
  EXPECT_EQ(req.ulData, 1u);
  EXPECT_EQ(cb, sizeof a);
  // The pointer itself comes back, not a copy, so a and b must stay alive until they have been
  // read.
  EXPECT_EQ(p, &a);
  EXPECT_EQ(ReadRequest(&p), 2);
  EXPECT_EQ(p, &b);
  EXPECT_EQ(ReadRequest(), -1);
}

TEST_F(QueueFixture, LifoAndPriorityOrders) {
  Create(QUE_LIFO);
  for (ULONG r = 1; r <= 3; ++r) ASSERT_EQ(DosWriteQueue(hq, r, 0, nullptr, 0), NO_ERROR);
  EXPECT_EQ(ReadRequest(), 3);
  EXPECT_EQ(ReadRequest(), 2);
  EXPECT_EQ(ReadRequest(), 1);
  DosCloseQueue(hq);
  hq = 0;

  Create(QUE_PRIORITY);
  // Highest priority first, and oldest first among equals: 3 (15), then 2 and 4 (both 5, in
  // writing order), then 1 (0).
  struct { ULONG req, prio; } writes[] = {{1, 0}, {2, 5}, {3, 15}, {4, 5}};
  for (auto w : writes) ASSERT_EQ(DosWriteQueue(hq, w.req, 0, nullptr, w.prio), NO_ERROR);
  BYTE prio = 0;
  EXPECT_EQ(ReadRequest(nullptr, &prio), 3);
  EXPECT_EQ(prio, 15);
  EXPECT_EQ(ReadRequest(), 2);
  EXPECT_EQ(ReadRequest(), 4);
  EXPECT_EQ(ReadRequest(), 1);
  // 15 was accepted above, so 16 is the first value past the top of the range.
  EXPECT_EQ(DosWriteQueue(hq, 1, 0, nullptr, 16), (APIRET)ERROR_QUE_INVALID_PRIORITY);
}

TEST_F(QueueFixture, NamesAreCheckedAndUnique) {
  Create(QUE_FIFO);
  HQUEUE other = 0;
  struct {
    const char* name;
    APIRET rc;
  } cases[] = {
      {"\\QUEUES\\", ERROR_QUE_INVALID_NAME},
      {"\\PIPES\\X.QUE", ERROR_QUE_INVALID_NAME},
      {"X.QUE", ERROR_QUE_INVALID_NAME},
  };
  for (auto c : cases) EXPECT_EQ(DosCreateQueue(&other, QUE_FIFO, c.name), c.rc) << c.name;
  // The same name in lower case must count as the existing queue, both for the duplicate check and
  // for the open further down.
  std::string lower = name;
  for (auto& ch : lower) ch = static_cast<char>(tolower(ch));
  EXPECT_EQ(DosCreateQueue(&other, QUE_FIFO, lower.c_str()), (APIRET)ERROR_QUE_DUPLICATE);
  EXPECT_EQ(DosCreateQueue(&other, 3, "\\QUEUES\\BADPRIO.QUE"), (APIRET)ERROR_QUE_INVALID_PRIORITY);

  PID owner = 0;
  HQUEUE opened = 0;
  ASSERT_EQ(DosOpenQueue(&owner, &opened, lower.c_str()), NO_ERROR);
  EXPECT_EQ(opened, hq);
  EXPECT_EQ(owner, static_cast<PID>(getpid()));
  EXPECT_EQ(DosOpenQueue(&owner, &opened, "\\QUEUES\\NOSUCH.QUE"), (APIRET)ERROR_QUE_NAME_NOT_EXIST);
}

TEST_F(QueueFixture, EmptyInvalidAndClosed) {
  Create(QUE_FIFO);
  REQUESTDATA req{};
  ULONG cb = 0;
  PVOID p = nullptr;
  EXPECT_EQ(DosReadQueue(hq, &req, &cb, &p, 0, DCWW_NOWAIT, nullptr, 0), (APIRET)ERROR_QUE_EMPTY);
  EXPECT_EQ(DosReadQueue(hq, &req, &cb, &p, 0, 7, nullptr, 0), (APIRET)ERROR_QUE_INVALID_WAIT);
  EXPECT_EQ(DosReadQueue(0, &req, &cb, &p, 0, DCWW_WAIT, nullptr, 0), (APIRET)ERROR_QUE_INVALID_HANDLE);
  DosWriteQueue(hq, 1, 0, nullptr, 0);
  ASSERT_EQ(DosPurgeQueue(hq), NO_ERROR);
  EXPECT_EQ(DosReadQueue(hq, &req, &cb, &p, 0, DCWW_NOWAIT, nullptr, 0), (APIRET)ERROR_QUE_EMPTY);
  ASSERT_EQ(DosCloseQueue(hq), NO_ERROR);
  EXPECT_EQ(DosCloseQueue(hq), (APIRET)ERROR_QUE_INVALID_HANDLE);
  EXPECT_EQ(DosWriteQueue(hq, 1, 0, nullptr, 0), (APIRET)ERROR_QUE_INVALID_HANDLE);
  EXPECT_EQ(DosReadQueue(hq, &req, &cb, &p, 0, DCWW_NOWAIT, nullptr, 0), (APIRET)ERROR_QUE_INVALID_HANDLE);
  // The name is free again.
  HQUEUE again = 0;
  EXPECT_EQ(DosCreateQueue(&again, QUE_FIFO, name.c_str()), NO_ERROR);
  // The old handle must not come back for the new queue, or a stale copy of it would silently
  // reach the wrong queue.
  EXPECT_NE(again, hq);
  hq = again;
}

TEST_F(QueueFixture, WaitingReaderIsReleasedByAWriterOrByClose) {
  Create(QUE_FIFO);
  std::atomic<APIRET> rc{999};
  ULONG got = 0;
  std::thread reader([&] {
    REQUESTDATA req{};
    ULONG cb = 0;
    PVOID p = nullptr;
    rc = DosReadQueue(hq, &req, &cb, &p, 0, DCWW_WAIT, nullptr, 0);
    got = req.ulData;
  });
  // Both orders of events pass: a waiting reader is woken, and a reader that arrives late finds
  // the element already queued.
  DosWriteQueue(hq, 42, 0, nullptr, 0);
  reader.join();
  EXPECT_EQ(rc.load(), NO_ERROR);
  EXPECT_EQ(got, 42u);

  std::thread blocked([&] {
    REQUESTDATA req{};
    ULONG cb = 0;
    PVOID p = nullptr;
    rc = DosReadQueue(hq, &req, &cb, &p, 0, DCWW_WAIT, nullptr, 0);
  });
  // Let the reader block, then close under it.
  for (int i = 0; i < 100 && rc.load() == NO_ERROR; ++i) usleep(1000);
  usleep(20000);
  DosCloseQueue(hq);
  blocked.join();
  EXPECT_EQ(rc.load(), (APIRET)ERROR_QUE_INVALID_HANDLE);
  hq = 0;
}

TEST_F(QueueFixture, ElementCodesOtherThanFirstAreUnknown) {
  Create(QUE_FIFO);
  DosWriteQueue(hq, 1, 0, nullptr, 0);
  REQUESTDATA req{};
  ULONG cb = 0;
  PVOID p = nullptr;
  // The refused read must leave the element in place, which the ReadRequest after it confirms.
  EXPECT_EQ(DosReadQueue(hq, &req, &cb, &p, 5, DCWW_NOWAIT, nullptr, 0),
            (APIRET)ERROR_QUE_ELEMENT_NOT_EXIST);
  EXPECT_EQ(ReadRequest(), 1);
}

}  // namespace
