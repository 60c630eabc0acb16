// Named locks: exclusion between processes and threads, a holder that crashed,
// and no lock file left behind once nobody holds the lock.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "internal/namedlock.h"

namespace {

const char kName[] = "\\SEM32\\TESTLOCK";

class NamedLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("OS2_INSTANCE", ("lock" + std::to_string(getpid())).c_str(), 1);
    path_ = os2::HostObjectPath("lock", kName);
    char tmpl[] = "/tmp/zqm-lock-XXXXXX";
    int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    close(fd);
    counter_ = tmpl;
  }
  void TearDown() override {
    unlink(counter_.c_str());
    unlink(path_.c_str());
    unsetenv("OS2_INSTANCE");
  }
  // Adds one to the counter file with a read and a later write, which only a
  // lock keeps from losing another writer's addition.
  void Increment() const {
    int fd = open(counter_.c_str(), O_RDWR);
    long n = 0;
    if (pread(fd, &n, sizeof n, 0) != sizeof n) n = 0;
    sched_yield();
    ++n;
    (void)!pwrite(fd, &n, sizeof n, 0);
    close(fd);
  }
  long Counter() const {
    int fd = open(counter_.c_str(), O_RDONLY);
    long n = 0;
    if (pread(fd, &n, sizeof n, 0) != sizeof n) n = 0;
    close(fd);
    return n;
  }
  bool LockFileExists() const { return access(path_.c_str(), F_OK) == 0; }
  std::string path_, counter_;
};

TEST_F(NamedLockTest, HeldWhileInScopeAndGoneAfterwards) {
  {
    os2::NamedLock lock(kName);
    ASSERT_TRUE(lock.Held());
    EXPECT_TRUE(LockFileExists());
  }
  EXPECT_FALSE(LockFileExists());
}

TEST_F(NamedLockTest, ProcessesAndThreadsTakeTurns) {
  constexpr int kProcesses = 4, kThreads = 2, kRounds = 300;
  std::vector<pid_t> pids;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = fork();
    if (pid == 0) {
      std::vector<std::thread> threads;
      for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([this] {
          for (int i = 0; i < kRounds; ++i) {
            os2::NamedLock lock(kName);
            if (lock.Held()) Increment();
          }
        });
      for (auto& t : threads) t.join();
      _exit(0);
    }
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(Counter(), kProcesses * kThreads * kRounds);
  EXPECT_FALSE(LockFileExists());
}

TEST_F(NamedLockTest, AHolderThatCrashedBlocksNobody) {
  pid_t pid = fork();
  if (pid == 0) {
    os2::NamedLock lock(kName);
    abort();
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_TRUE(LockFileExists());  // the crashed holder could not remove it
  {
    os2::NamedLock lock(kName);
    EXPECT_TRUE(lock.Held());
  }
  EXPECT_FALSE(LockFileExists());
}

}  // namespace
