// A child process on a fresh 80 x 25 pseudo-terminal, driven by the test:
// the terminal's output is collected, and keys are typed when the test's step
// says so. Used by the terminal, keyboard and installation-mode tests.
#pragma once
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace ptyfixture {

// Whether this machine can give a pseudo-terminal (a container may have none).
inline bool PtyAvailable() {
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return false;
  close(master);
  close(slave);
  return true;
}

struct PtyRun {
  std::string output;  // everything the child wrote to the terminal
  int status = -1;     // as from waitpid
};

// Called after each look at the terminal with the output so far and whether
// the child reads keys raw now; answers the keys to type ("" for none). Keys
// typed while the child is not reading raw would be line editing or signals.
using PtyStep = std::function<std::string(const std::string& output, bool raw)>;

// Runs child() (its result is the exit code, through exit() so that the
// restore at exit runs) on the slave side; ends when the child has closed the
// terminal, or after some 30 seconds of 1 ms looks (a child still running
// then is killed).
inline PtyRun RunOnPty(const std::function<int()>& child, const PtyStep& step) {
  PtyRun run;
  int master = -1;
  struct winsize ws = {25, 80, 0, 0};
  pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) return run;
  if (pid == 0) exit(child());
  bool ended = false;
  for (int spins = 0; spins < 30000 && !ended; ++spins) {
    struct pollfd p = {master, POLLIN, 0};
    if (poll(&p, 1, 1) > 0) {
      char buf[8192];
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) {
        ended = true;
        break;
      }
      run.output.append(buf, static_cast<size_t>(n));
    }
    struct termios t;
    bool raw = tcgetattr(master, &t) == 0 && !(t.c_lflag & ICANON);
    std::string keys = step(run.output, raw);
    if (!keys.empty()) (void)!write(master, keys.data(), keys.size());
  }
  close(master);
  if (!ended) kill(pid, SIGKILL);
  waitpid(pid, &run.status, 0);
  return run;
}

}  // namespace ptyfixture

#define REQUIRE_PTY() \
  if (!ptyfixture::PtyAvailable()) GTEST_SKIP() << "no pseudo-terminal on this machine"
