// Named shared memory: reservation and commits, DosQueryMem's runs, DosSetMem's
// answers, and the block's lifetime across processes (fork children).
#include <gtest/gtest.h>
#include <os2.h>

#include "instance_fixture.h"

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <cstdlib>
#include <cstring>
#include <glob.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "internal/namedobjects.h"

namespace {

constexpr ULONG kPage = 4096;

class SharedMem : public os2test::InstanceTest {
 protected:
  SharedMem() : InstanceTest("shm") {}
};

// Runs fn in a fork child; its return value is the child's exit code.
template <typename Fn>
int InChild(Fn fn) {
  pid_t pid = fork();
  if (pid == 0) _exit(fn());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

const char kName[] = "\\SHAREMEM\\TESTBLOCK";

TEST_F(SharedMem, ReservedPagesAreCommittedOnRequest) {
  PVOID pv = nullptr;
  ASSERT_EQ(DosAllocSharedMem(&pv, kName, 10000, PAG_READ | PAG_WRITE), NO_ERROR);
  PBYTE pb = static_cast<PBYTE>(pv);

  ULONG cb = 10000, fl = 0;
  ASSERT_EQ(DosQueryMem(pb, &cb, &fl), NO_ERROR);
  EXPECT_EQ(cb, 10000u);  // one uncommitted run, limited to what was asked
  EXPECT_EQ(fl & PAG_COMMIT, 0u);
  EXPECT_NE(fl & PAG_BASE, 0u);

  ASSERT_EQ(DosSetMem(pb, 2, PAG_COMMIT | PAG_DEFAULT), NO_ERROR);
  pb[0] = 'x';
  pb[kPage - 1] = 'y';
  cb = 10000;
  ASSERT_EQ(DosQueryMem(pb, &cb, &fl), NO_ERROR);
  EXPECT_EQ(cb, kPage);
  EXPECT_EQ(fl & (PAG_COMMIT | PAG_READ | PAG_WRITE), PAG_COMMIT | PAG_READ | PAG_WRITE);

  // Committing committed pages again is refused; setting their access is not.
  EXPECT_EQ(DosSetMem(pb + 100, 10, PAG_COMMIT | PAG_DEFAULT), ERROR_ACCESS_DENIED);
  EXPECT_EQ(DosSetMem(pb + 100, 10, PAG_DEFAULT), NO_ERROR);
  // A range over a committed and an uncommitted page: neither request fits it.
  EXPECT_EQ(DosSetMem(pb + 4000, 200, PAG_COMMIT | PAG_DEFAULT), ERROR_ACCESS_DENIED);
  EXPECT_EQ(DosSetMem(pb + 4000, 200, PAG_DEFAULT), ERROR_ACCESS_DENIED);
  EXPECT_EQ(DosSetMem(pb + kPage, 1, PAG_COMMIT | PAG_DEFAULT), NO_ERROR);
  pb[kPage] = 'z';
  cb = 10000;
  ASSERT_EQ(DosQueryMem(pb, &cb, &fl), NO_ERROR);
  EXPECT_EQ(cb, 2 * kPage);
  cb = 10000;
  ASSERT_EQ(DosQueryMem(pb + 2 * kPage, &cb, &fl), NO_ERROR);
  EXPECT_EQ(fl & PAG_COMMIT, 0u);
  EXPECT_EQ(fl & PAG_BASE, 0u);
  // Beyond the block's pages.
  EXPECT_EQ(DosSetMem(pb + 2 * kPage, 2 * kPage, PAG_COMMIT | PAG_DEFAULT), ERROR_INVALID_ADDRESS);

  EXPECT_EQ(pb[0], 'x');
  EXPECT_EQ(pb[kPage - 1], 'y');
  EXPECT_EQ(DosFreeMem(pb), NO_ERROR);
  EXPECT_EQ(DosFreeMem(pb), ERROR_INVALID_ADDRESS);
}

TEST_F(SharedMem, NamesAndAnswers) {
  PVOID pv = nullptr, pv2 = nullptr;
  EXPECT_EQ(DosGetNamedSharedMem(&pv, kName, PAG_READ | PAG_WRITE), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(DosAllocSharedMem(&pv, "\\QUEUES\\X", 4096, PAG_READ | PAG_WRITE), ERROR_INVALID_NAME);
  EXPECT_EQ(DosAllocSharedMem(&pv, kName, 0, PAG_READ | PAG_WRITE), ERROR_INVALID_PARAMETER);
  ASSERT_EQ(DosAllocSharedMem(&pv, kName, 4096, PAG_READ | PAG_WRITE | PAG_COMMIT), NO_ERROR);
  static_cast<PBYTE>(pv)[0] = 7;
  EXPECT_EQ(DosAllocSharedMem(&pv2, kName, 4096, PAG_READ | PAG_WRITE), ERROR_ALREADY_EXISTS);
  // Names do not depend on case; a second get in the same process gives the
  // same address and needs its own free.
  ASSERT_EQ(DosGetNamedSharedMem(&pv2, "\\sharemem\\testblock", PAG_READ | PAG_WRITE), NO_ERROR);
  EXPECT_EQ(pv2, pv);
  EXPECT_EQ(DosFreeMem(pv2), NO_ERROR);
  EXPECT_EQ(static_cast<PBYTE>(pv)[0], 7);
  EXPECT_EQ(DosFreeMem(pv), NO_ERROR);
  EXPECT_EQ(DosGetNamedSharedMem(&pv, kName, PAG_READ | PAG_WRITE), ERROR_FILE_NOT_FOUND);
}

TEST_F(SharedMem, InstancesDoNotMeet) {
  PVOID pv = nullptr, pv2 = nullptr;
  ASSERT_EQ(DosAllocSharedMem(&pv, kName, 4096, PAG_READ | PAG_WRITE | PAG_COMMIT), NO_ERROR);
  std::string mine = instance_;
  setenv("OS2_INSTANCE", (mine + "-other").c_str(), 1);
  EXPECT_EQ(DosGetNamedSharedMem(&pv2, kName, PAG_READ | PAG_WRITE), ERROR_FILE_NOT_FOUND);
  setenv("OS2_INSTANCE", mine.c_str(), 1);
  EXPECT_EQ(DosFreeMem(pv), NO_ERROR);
}

// Dead by the fault, or (in a build with the address sanitizer, which catches
// the fault) ended with the sanitizer's exit code 1.
bool FaultedOrReportedFault(int status) {
  return (WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) || (WIFEXITED(status) && WEXITSTATUS(status) == 1);
}

TEST_F(SharedMem, AccessBeyondTheCommittedPagesFaults) {
  EXPECT_EXIT(
      {
        PVOID pv = nullptr;
        if (DosAllocSharedMem(&pv, kName, 3 * kPage, PAG_READ | PAG_WRITE) != NO_ERROR) _exit(3);
        if (DosSetMem(pv, 1, PAG_COMMIT | PAG_DEFAULT) != NO_ERROR) _exit(4);
        volatile PBYTE pb = static_cast<PBYTE>(pv);
        pb[kPage - 1] = 1;
        pb[kPage] = 1;
        _exit(0);
      },
      FaultedOrReportedFault, "");
}

TEST_F(SharedMem, CommitsHoldForEveryHolder) {
  PVOID pv = nullptr;
  ASSERT_EQ(DosAllocSharedMem(&pv, kName, 1000000, PAG_READ | PAG_WRITE), NO_ERROR);
  PBYTE pb = static_cast<PBYTE>(pv);
  ASSERT_EQ(DosSetMem(pb, 2, PAG_COMMIT | PAG_DEFAULT), NO_ERROR);
  pb[0] = 'A';
  int rc = InChild([] {
    PVOID p = nullptr;
    if (DosGetNamedSharedMem(&p, kName, PAG_READ | PAG_WRITE) != NO_ERROR) return 1;
    PBYTE q = static_cast<PBYTE>(p);
    if (q[0] != 'A') return 2;
    if (DosSetMem(q + kPage, 10, PAG_COMMIT | PAG_DEFAULT) != NO_ERROR) return 3;
    q[kPage] = 'B';
    return DosFreeMem(p) == NO_ERROR ? 0 : 4;
  });
  ASSERT_EQ(rc, 0);
  ULONG cb = 1000000, fl = 0;
  ASSERT_EQ(DosQueryMem(pb, &cb, &fl), NO_ERROR);
  EXPECT_EQ(cb, 2 * kPage);
  EXPECT_EQ(pb[kPage], 'B');  // the child's commit is open to us too
  EXPECT_EQ(DosSetMem(pb + kPage, 1, PAG_COMMIT | PAG_DEFAULT), ERROR_ACCESS_DENIED);
  EXPECT_EQ(DosFreeMem(pb), NO_ERROR);
}

TEST_F(SharedMem, AnOpenerDoesNotKeepTheBlockAlive) {
  PVOID pv = nullptr;
  ASSERT_EQ(DosAllocSharedMem(&pv, kName, 4096, PAG_READ | PAG_WRITE | PAG_COMMIT), NO_ERROR);
  int rc = InChild([] {
    PVOID p = nullptr;
    if (DosGetNamedSharedMem(&p, kName, PAG_READ | PAG_WRITE) != NO_ERROR) return 1;
    return DosFreeMem(p) == NO_ERROR ? 0 : 2;
  });
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(DosFreeMem(pv), NO_ERROR);
  EXPECT_EQ(DosGetNamedSharedMem(&pv, kName, PAG_READ | PAG_WRITE), ERROR_FILE_NOT_FOUND);
}

TEST_F(SharedMem, TheBlockLastsWhileAnyProcessHoldsIt) {
  PVOID pv = nullptr;
  ASSERT_EQ(DosAllocSharedMem(&pv, kName, 4096, PAG_READ | PAG_WRITE | PAG_COMMIT), NO_ERROR);
  static_cast<PBYTE>(pv)[0] = 'K';
  int toChild[2], toParent[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(toParent), 0);
  pid_t pid = fork();
  if (pid == 0) {
    PVOID p = nullptr;
    char c = DosGetNamedSharedMem(&p, kName, PAG_READ | PAG_WRITE) == NO_ERROR ? 'y' : 'n';
    (void)!write(toParent[1], &c, 1);
    (void)!read(toChild[0], &c, 1);  // holds until the parent lets go, then ends without a free
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(toParent[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  EXPECT_EQ(DosFreeMem(pv), NO_ERROR);
  PVOID again = nullptr;
  ASSERT_EQ(DosGetNamedSharedMem(&again, kName, PAG_READ | PAG_WRITE), NO_ERROR);
  EXPECT_EQ(static_cast<PBYTE>(again)[0], 'K');
  EXPECT_EQ(DosFreeMem(again), NO_ERROR);
  (void)!write(toChild[1], "x", 1);
  int status = 0;
  waitpid(pid, &status, 0);
  // Its last holder ended: the block is gone, and a new one starts empty.
  EXPECT_EQ(DosGetNamedSharedMem(&again, kName, PAG_READ | PAG_WRITE), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(DosAllocSharedMem(&again, kName, 4096, PAG_READ | PAG_WRITE | PAG_COMMIT), NO_ERROR);
  EXPECT_EQ(static_cast<PBYTE>(again)[0], 0);
  EXPECT_EQ(DosFreeMem(again), NO_ERROR);
  for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) close(fd);
}

TEST_F(SharedMem, ABlockWhoseCreatorDiedIsNotFound) {
  int rc = InChild([] {
    PVOID p = nullptr;
    if (DosAllocSharedMem(&p, kName, 4096, PAG_READ | PAG_WRITE | PAG_COMMIT) != NO_ERROR) return 1;
    static_cast<PBYTE>(p)[0] = 'D';
    abort();  // ends without letting go
  });
  ASSERT_EQ(rc, 128 + SIGABRT);
  PVOID pv = nullptr;
  EXPECT_EQ(DosGetNamedSharedMem(&pv, kName, PAG_READ | PAG_WRITE), ERROR_FILE_NOT_FOUND);
}

TEST_F(SharedMem, AHolderThatEndsNormallyLeavesNothingBehind) {
  int rc = InChild([] {
    PVOID p = nullptr;
    if (DosAllocSharedMem(&p, kName, 4096, PAG_READ | PAG_WRITE | PAG_COMMIT) != NO_ERROR) return 1;
    std::exit(0);
  });
  ASSERT_EQ(rc, 0);
  std::string upper = instance_;
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  EXPECT_NE(access(("/dev/shm/os2-" + upper + "-shmem-_SHAREMEM_TESTBLOCK").c_str(), F_OK), 0);
  PVOID pv = nullptr;
  EXPECT_EQ(DosGetNamedSharedMem(&pv, kName, PAG_READ | PAG_WRITE), ERROR_FILE_NOT_FOUND);
}

// A file under the block's name that some process holds, but whose state
// names a size that no block can have, is no block: the opener answers "not
// found" and maps nothing.
TEST_F(SharedMem, AFileWithAnImpossibleStateIsNoBlock) {
  std::string path = os2::HostObjectPath("shmem", kName);
  const uint32_t sizes[] = {0, 200u * 1024 * 1024};
  for (uint32_t cbReserved : sizes) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    char head[16] = {'O', 'S', '2', 'S', 'H', 'M', 'E', 'M'};
    std::memcpy(head + 8, &cbReserved, sizeof cbReserved);
    ASSERT_EQ(pwrite(fd, head, sizeof head, 0), static_cast<ssize_t>(sizeof head));
    if (ftruncate(fd, static_cast<off_t>(kPage) + cbReserved + kPage) != 0) {  // sparse
      close(fd);
      unlink(path.c_str());
      GTEST_SKIP() << "the shared-memory directory takes no sparse file of " << cbReserved << " bytes";
    }
    ASSERT_EQ(flock(fd, LOCK_SH), 0);  // held, as by a live process
    PVOID pv = nullptr;
    EXPECT_EQ(DosGetNamedSharedMem(&pv, kName, PAG_READ | PAG_WRITE), ERROR_FILE_NOT_FOUND) << cbReserved;
    close(fd);
    unlink(path.c_str());
  }
}

TEST(PrivateMem, CommittedBlocksFreedOnceAndAnswersForBadRequests) {
  PVOID pv = nullptr;
  ASSERT_EQ(DosAllocMem(&pv, 3 * kPage + 1, PAG_COMMIT | PAG_READ | PAG_WRITE), NO_ERROR);
  std::memset(pv, 0x5A, 3 * kPage + 1);  // all of it is there, committed
  EXPECT_EQ(static_cast<PBYTE>(pv)[3 * kPage], 0x5A);
  EXPECT_EQ(DosFreeMem(pv), NO_ERROR);
  EXPECT_EQ(DosFreeMem(pv), (APIRET)ERROR_INVALID_ADDRESS);
  PVOID none = nullptr;
  EXPECT_EQ(DosAllocMem(&none, 0, PAG_COMMIT | PAG_READ), (APIRET)ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DosAllocMem(&none, kPage, PAG_READ | PAG_WRITE), (APIRET)ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DosAllocMem(&none, kPage, PAG_COMMIT), (APIRET)ERROR_INVALID_PARAMETER);
}

TEST(PrivateMem, AccessBeyondTheBlockFaults) {
  EXPECT_EXIT(
      {
        PVOID pv = nullptr;
        if (DosAllocMem(&pv, kPage, PAG_COMMIT | PAG_READ | PAG_WRITE) != NO_ERROR) _exit(3);
        volatile PBYTE pb = static_cast<PBYTE>(pv);
        pb[kPage - 1] = 1;
        pb[kPage] = 1;
        _exit(0);
      },
      FaultedOrReportedFault, "");
}

}  // namespace
