// Kbd under a pseudo-terminal: keys typed on the terminal come back with the
// platform's characters and scan codes. A program of its own, so that no
// earlier test has met the screen headless in this process.
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "os2.h"
#include "tests/pty_fixture.h"

namespace {

TEST(Kbd, KeysFromTheTerminalWithScanCodes) {
  REQUIRE_PTY();
  auto child = [] {
    struct Want {
      UCHAR ch, scan;
    } want[] = {{0x0D, 0x1C}, {3, 0x2E}, {0xE0, 0x48}, {0, 0x3B}, {'a', 0x1E},
                {'Q', 0x10},  {'1', 0x02}, {0x1B, 0x01}, {0xE0, 0x53}};
    KbdFlushBuffer(0);
    if (write(1, "ready\n", 6) != 6) return 9;
    int i = 0;
    for (const Want& w : want) {
      KBDKEYINFO k;
      if (KbdCharIn(&k, IO_WAIT, 0) != 0) return 20 + i;
      if (k.chChar != w.ch || k.chScan != w.scan) return 40 + i;
      if (!(k.fbStatus & KBDTRF_FINAL_CHAR_IN)) return 60 + i;
      if (write(1, "+", 1) != 1) return 9;
      ++i;
    }
    // Between reads the terminal has its own modes back: Ctrl+C is a signal.
    struct termios t;
    if (tcgetattr(0, &t) != 0 || !(t.c_lflag & ISIG)) return 80;
    return 0;
  };
  // Each key is typed once the child reads raw and has acknowledged the key
  // before: between reads the terminal has its own line mode back, where
  // Ctrl+C would be a signal.
  const char* keys[] = {"\r", "\x03", "\x1b[A", "\x1bOP", "a", "Q", "1", "\x1b", "\x1b[3~"};
  size_t next = 0;
  ptyfixture::PtyRun run =
      ptyfixture::RunOnPty(child, [&](const std::string& out, bool raw) -> std::string {
        size_t ready = out.find("ready");
        if (ready == std::string::npos || next >= sizeof keys / sizeof keys[0] || !raw) return "";
        size_t acks = 0;
        for (size_t i = ready; i < out.size(); ++i) acks += out[i] == '+';
        if (acks != next) return "";
        return keys[next++];
      });
  ASSERT_TRUE(WIFEXITED(run.status));
  EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.output;
}

}  // namespace
