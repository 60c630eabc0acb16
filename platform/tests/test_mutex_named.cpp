// Named mutex semaphores: one name for every process, exclusion between
// processes and threads, an owner that crashed, and no host file left behind
// once no process has the semaphore open.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "internal/namedobjects.h"
#include "os2.h"

namespace {

const char kName[] = "\\SEM32\\TESTLOCK";

// This test program doubles as the other process: with MUTEX_TEST_CHILD set,
// the first test's set-up does what the variable says, in the parent's
// instance, and exits with 0 when everything answered as expected. A process
// of its own, not a fork, so that it starts with no semaphore of ours.
int ChildMode(const char* mode) {
  HMTX c = NULLHANDLE;
  if (std::strcmp(mode, "take") == 0) {
    if (DosCreateMutexSem(kName, &c, 0, FALSE) != ERROR_DUPLICATE_NAME) return 1;
    if (DosOpenMutexSem(kName, &c) != NO_ERROR) return 2;
    if (DosRequestMutexSem(c, SEM_IMMEDIATE_RETURN) != NO_ERROR) return 3;
    return 0;  // ends owning it
  }
  if (std::strcmp(mode, "wait") == 0) {
    if (DosOpenMutexSem(kName, &c) != NO_ERROR) return 1;
    return DosRequestMutexSem(c, 50) == ERROR_TIMEOUT ? 0 : 2;
  }
  if (std::strcmp(mode, "crash") == 0) {
    if (DosCreateMutexSem(kName, &c, 0, TRUE) != NO_ERROR) return 1;
    abort();
  }
  return 9;
}

class NamedMutex : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* mode = std::getenv("MUTEX_TEST_CHILD")) _exit(ChildMode(mode));
    setenv("OS2_INSTANCE", ("mutex" + std::to_string(getpid())).c_str(), 1);
    path_ = os2::HostObjectPath("sem", kName);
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
  long Counter() const {
    int fd = open(counter_.c_str(), O_RDONLY);
    long n = 0;
    if (pread(fd, &n, sizeof n, 0) != sizeof n) n = 0;
    close(fd);
    return n;
  }
  bool HostFileExists() const { return access(path_.c_str(), F_OK) == 0; }
  std::string path_, counter_;
};

// Opens the semaphore as the store does: by name, or created by the first.
HMTX OpenOrCreate() {
  HMTX h = NULLHANDLE;
  for (int i = 0; i < 16; ++i) {
    APIRET rc = DosOpenMutexSem(kName, &h);
    if (rc == ERROR_SEM_NOT_FOUND) rc = DosCreateMutexSem(kName, &h, 0, FALSE);
    if (rc == NO_ERROR) return h;
  }
  return NULLHANDLE;
}

// Runs this program as the other process in `mode`; its exit code.
int InChild(const char* mode) {
  pid_t pid = fork();
  if (pid == 0) {
    setenv("MUTEX_TEST_CHILD", mode, 1);
    execl("/proc/self/exe", "child", "--gtest_filter=NamedMutex.*", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(NamedMutex, TheNameExistsWhileSomeProcessHasItOpen) {
  HMTX h = NULLHANDLE, other = NULLHANDLE;
  EXPECT_EQ(DosOpenMutexSem(kName, &other), (APIRET)ERROR_SEM_NOT_FOUND);
  EXPECT_EQ(DosCreateMutexSem("\\PIPE\\X", &other, 0, FALSE), (APIRET)ERROR_INVALID_NAME);
  ASSERT_EQ(DosCreateMutexSem(kName, &h, 0, FALSE), NO_ERROR);
  EXPECT_TRUE(HostFileExists());
  // Another process opens it, cannot create it again, and its owning it keeps
  // us out until it lets go.
  EXPECT_EQ(InChild("take"), 0);
  ASSERT_EQ(DosRequestMutexSem(h, 1000), NO_ERROR);  // the owner ended: its hold went with it
  EXPECT_EQ(InChild("wait"), 0);
  ASSERT_EQ(DosReleaseMutexSem(h), NO_ERROR);
  // A second open in the same process is the same semaphore, closed twice.
  ASSERT_EQ(DosOpenMutexSem(kName, &other), NO_ERROR);
  EXPECT_EQ(other, h);
  EXPECT_EQ(DosCloseMutexSem(h), NO_ERROR);
  EXPECT_TRUE(HostFileExists());
  EXPECT_EQ(DosCloseMutexSem(h), NO_ERROR);
  EXPECT_FALSE(HostFileExists());
  EXPECT_EQ(DosOpenMutexSem(kName, &other), (APIRET)ERROR_SEM_NOT_FOUND);
}

std::atomic<int> g_failures{0};
std::string g_counterPath;

void TakeTurns(ULONG rounds) {
  for (ULONG i = 0; i < rounds; ++i) {
    HMTX h = OpenOrCreate();
    if (h == NULLHANDLE || DosRequestMutexSem(h, SEM_INDEFINITE_WAIT) != NO_ERROR) {
      ++g_failures;
      continue;
    }
    // A read and a later write, which only the semaphore keeps from losing
    // another writer's addition.
    int fd = open(g_counterPath.c_str(), O_RDWR);
    long n = 0;
    if (pread(fd, &n, sizeof n, 0) != sizeof n) n = 0;
    sched_yield();
    ++n;
    (void)!pwrite(fd, &n, sizeof n, 0);
    close(fd);
    DosReleaseMutexSem(h);
    if (DosCloseMutexSem(h) != NO_ERROR) ++g_failures;
  }
}

TEST_F(NamedMutex, ProcessesAndThreadsTakeTurns) {
  g_counterPath = counter_;
  constexpr int kProcesses = 4, kThreads = 2, kRounds = 300;
  std::vector<pid_t> pids;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = fork();
    if (pid == 0) {
      // Platform threads: the semaphore belongs to a thread of the platform.
      TID tids[kThreads];
      for (auto& tid : tids)
        if (DosCreateThread(&tid, TakeTurns, kRounds, CREATE_READY, 0) != NO_ERROR) _exit(2);
      for (auto& tid : tids) DosWaitThread(&tid, DCWW_WAIT);
      _exit(g_failures.load() == 0 ? 0 : 1);
    }
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(Counter(), kProcesses * kThreads * kRounds);
  EXPECT_FALSE(HostFileExists());
}

TEST_F(NamedMutex, AnOwnerThatCrashedBlocksNobody) {
  EXPECT_EQ(InChild("crash"), 128 + SIGABRT);
  EXPECT_TRUE(HostFileExists());  // the crashed owner could not remove it
  HMTX h = OpenOrCreate();
  ASSERT_NE(h, NULLHANDLE);
  EXPECT_EQ(DosRequestMutexSem(h, 1000), NO_ERROR);
  EXPECT_EQ(DosReleaseMutexSem(h), NO_ERROR);
  EXPECT_EQ(DosCloseMutexSem(h), NO_ERROR);
  EXPECT_FALSE(HostFileExists());
}

}  // namespace
