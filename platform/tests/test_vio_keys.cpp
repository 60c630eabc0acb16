// Kbd under a pseudo-terminal: keys typed on the terminal come back with the
// platform's characters and scan codes. A program of its own, so that no
// earlier test has met the screen headless in this process.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "os2.h"

namespace {

// Whether this machine can give a pseudo-terminal (a container may have none).
bool PtyAvailable() {
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return false;
  close(master);
  close(slave);
  return true;
}

#define REQUIRE_PTY() \
  if (!PtyAvailable()) GTEST_SKIP() << "no pseudo-terminal on this machine"

TEST(Kbd, KeysFromTheTerminalWithScanCodes) {
  REQUIRE_PTY();
  int master = -1;
  struct winsize ws = {25, 80, 0, 0};
  pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    struct Want {
      UCHAR ch, scan;
    } want[] = {{0x0D, 0x1C}, {3, 0x2E}, {0xE0, 0x48}, {0, 0x3B}, {'a', 0x1E},
                {'Q', 0x10},  {'1', 0x02}, {0x1B, 0x01}, {0xE0, 0x53}};
    KbdFlushBuffer(0);
    if (write(1, "ready\n", 6) != 6) exit(9);
    int i = 0;
    for (const Want& w : want) {
      KBDKEYINFO k;
      if (KbdCharIn(&k, IO_WAIT, 0) != 0) exit(20 + i);
      if (k.chChar != w.ch || k.chScan != w.scan) exit(40 + i);
      if (!(k.fbStatus & KBDTRF_FINAL_CHAR_IN)) exit(60 + i);
      if (write(1, "+", 1) != 1) exit(9);
      ++i;
    }
    // Between reads the terminal has its own modes back: Ctrl+C is a signal.
    struct termios t;
    if (tcgetattr(0, &t) != 0 || !(t.c_lflag & ISIG)) exit(80);
    exit(0);
  }
  // Each key is typed once the child reads raw (the pseudo-terminal's modes
  // say so) and has acknowledged the key before: between reads the terminal
  // has its own line mode back, where Ctrl+C would be a signal.
  const char* keys[] = {"\r", "\x03", "\x1b[A", "\x1bOP", "a", "Q", "1", "\x1b", "\x1b[3~"};
  std::string out;
  size_t next = 0, acks = 0;
  bool ready = false;
  for (int spins = 0; spins < 20000; ++spins) {
    struct pollfd p = {master, POLLIN, 0};
    if (poll(&p, 1, 1) > 0) {
      char buf[512];
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
      if (!ready && out.find("ready") != std::string::npos) ready = true;
      acks = 0;
      for (char c : out) acks += c == '+';
    }
    if (!ready || next >= sizeof keys / sizeof keys[0] || acks != next) continue;
    struct termios t;
    if (tcgetattr(master, &t) == 0 && !(t.c_lflag & ICANON)) {
      (void)!write(master, keys[next], std::strlen(keys[next]));
      ++next;
    }
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << out;
}

}  // namespace
