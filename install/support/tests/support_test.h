// Helpers of the support services' tests: named objects of each test's own
// (OS2_INSTANCE), fork children, and the test program started again as a child
// with an environment of its own (for per-process state such as OS2_FAULTS).
#pragma once
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <glob.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "tests/instance_fixture.h"

namespace supporttest {

class InstanceTest : public os2test::InstanceTest {
 protected:
  InstanceTest() : os2test::InstanceTest("sup") {}
};

inline int WaitChild(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs fn in a fork child; its result is the child's exit code.
template <typename Fn>
int InChild(Fn fn) {
  pid_t pid = fork();
  if (pid == 0) _exit(fn());
  return WaitChild(pid);
}

// Starts this test program again with the extra environment; what the child
// writes to standard output is returned, its exit code in *pExit.
inline std::string RunSelf(const std::vector<std::pair<std::string, std::string>>& env, int* pExit) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    // The child's own output goes to descriptor 3; the test framework's
    // banners to nowhere.
    dup2(fds[1], 3);
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    close(devnull);
    close(fds[0]);
    close(fds[1]);
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    execl("/proc/self/exe", "/proc/self/exe", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int rc = WaitChild(pid);
  if (pExit) *pExit = rc;
  return out;
}

// Runs the child side once the program's static state is all set up (inside
// main, before any test), and ends the process with its result.
class ChildEnvironment : public ::testing::Environment {
 public:
  explicit ChildEnvironment(int (*fn)(const char*)) : fn_(fn) {}
  void SetUp() override {
    if (const char* mode = std::getenv("SUPPORT_TEST_CHILD")) {
      std::fflush(stdout);
      dup2(3, 1);
      int rc = fn_(mode);
      std::fflush(stdout);
      _exit(rc);
    }
  }

 private:
  int (*fn_)(const char*);
};

// Declares the child side: when SUPPORT_TEST_CHILD is set, fn(mode) runs instead
// of the tests and its result ends the process.
#define SUPPORT_TEST_CHILD_MAIN(fn)                    \
  static ::testing::Environment* const supporttest_child_ = \
      ::testing::AddGlobalTestEnvironment(new ::supporttest::ChildEnvironment(fn))

}  // namespace supporttest
