// RIRER end to end: Ctrl+C during an expansion. The program is held in its
// first write to standard output (the pipe is filled beforehand), so that the
// interrupt reaches it while its handler is installed and before the first
// member is expanded; the member being expanded is then completed and nothing
// after it is written. Once with the members decoded on the run's own thread,
// once with workers decoding them ahead (RIRER_WORKERS).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/rirer_support.h"

extern char** environ;

namespace {

using namespace rirer_test;

// Whether the process's main thread sits in write(1, ...).
bool BlockedWritingStdout(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/syscall");
  long nr = -1;
  std::string fd;
  if (!(f >> nr >> fd)) return false;
  return nr == SYS_write && fd == "0x1";
}

class RirerCtrlC : public ::testing::TestWithParam<const char*> {};

TEST_P(RirerCtrlC, MemberBeingExpandedIsCompleted) {
  if (access("/proc/self/syscall", R_OK) != 0) GTEST_SKIP() << "no /proc/<pid>/syscall";
  std::string root = MakeScratchDir("ctrlc");
  ASSERT_FALSE(root.empty());
  mkdir((root + "/src").c_str(), 0755);
  mkdir((root + "/WORK").c_str(), 0755);
  std::vector<Member> members(3);
  for (int i = 0; i < 3; ++i) {
    members[i].name = "M" + std::to_string(i + 1) + ".BIN";
    uint32_t x = 777u + static_cast<uint32_t>(i);
    members[i].data.resize(6u << 20);
    for (char& c : members[i].data) {
      x = x * 1664525u + 1013904223u;
      c = static_cast<char>(x >> 24);
    }
  }
  WriteFile(root + "/src/BIG.PA_", PackMembers(members));

  int out[2];
  ASSERT_EQ(pipe(out), 0);
  fcntl(out[1], F_SETFL, O_NONBLOCK);
  std::string filler(4096, '.');
  size_t filled = 0;
  for (;;) {
    ssize_t n = write(out[1], filler.data(), filler.size());
    if (n <= 0) break;
    filled += static_cast<size_t>(n);
  }
  fcntl(out[1], F_SETFL, 0);
  std::string drives = "OS2_DRIVES=C:=" + root;
  std::string workers = std::string("RIRER_WORKERS=") + GetParam();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 2);
    if (chdir(root.c_str()) != 0) _exit(126);
    putenv(drives.data());
    putenv(workers.data());
    std::string prog = BinPath("RIRER");
    execl(prog.c_str(), prog.c_str(), "C:\\src\\BIG.PA_", "C:\\WORK", (char*)nullptr);
    _exit(127);
  }
  close(out[1]);
  // Waits (without a time limit of its own) until the program is held.
  while (!BlockedWritingStdout(pid)) {
    int status;
    if (waitpid(pid, &status, WNOHANG) == pid) FAIL() << "RIRER ended early";
    usleep(1000);
  }
  kill(pid, SIGINT);
  std::string text;
  char buf[65536];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  ASSERT_GE(text.size(), filled);
  text.erase(0, filled);
  EXPECT_NE(text.find("^C\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("file(s)"), std::string::npos) << text;
  // whatever was written is whole; the run stopped before the last member
  for (int i = 0; i < 3; ++i) {
    std::string p = root + "/WORK/" + members[i].name;
    if (Exists(p)) {
      EXPECT_EQ(ReadFile(p), members[i].data) << p;
    }
  }
  EXPECT_FALSE(Exists(root + "/WORK/M3.BIN"));
  RemoveTree(root);
}

INSTANTIATE_TEST_SUITE_P(Workers, RirerCtrlC, ::testing::Values("0", "4"));

}  // namespace
