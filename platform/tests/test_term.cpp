// The terminal screen: code-page glyphs, drawing under a pseudo-terminal,
// raw keys and the terminal's state after the program ends.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include "internal/cp437.h"
#include "internal/terminal.h"

namespace {

using os2::term::TextOfChar;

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

struct PtyRun {
  std::string output;
  int status = -1;
};

// Runs body in a child whose standard streams are the slave side of a fresh
// pseudo-terminal; `typed` is sent to the terminal once the child has
// written `waitFor` and waits for keys.
PtyRun RunOnPty(const std::function<int()>& body, const std::string& waitFor = "",
                const std::string& typed = "") {
  PtyRun run;
  int master = -1;
  struct winsize ws = {25, 80, 0, 0};
  pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) return run;
  if (pid == 0) exit(body());  // exit(): the restore at exit is under test
  // Keys are typed once the child has written waitFor and reads raw (the
  // pseudo-terminal's modes say so): typed earlier, Ctrl+C would be a signal.
  bool sent = typed.empty();
  for (int spins = 0; spins < 20000; ++spins) {
    struct pollfd p = {master, POLLIN, 0};
    if (poll(&p, 1, 1) > 0) {
      char buf[4096];
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      run.output.append(buf, static_cast<size_t>(n));
    }
    if (sent || run.output.find(waitFor) == std::string::npos) continue;
    struct termios t;
    if (tcgetattr(master, &t) == 0 && !(t.c_lflag & ICANON)) {
      (void)!write(master, typed.data(), typed.size());
      sent = true;
    }
  }
  close(master);
  waitpid(pid, &run.status, 0);
  return run;
}

TEST(TextOfChar, CodePageGlyphs) {
  struct Case {
    uint8_t c;
    int cp;
    const char* text;
  } cases[] = {
      {0xC9, 437, "\u2554"}, {0xBB, 437, "\u2557"}, {0xC8, 437, "\u255A"},
      {0xBC, 437, "\u255D"}, {0xCD, 437, "\u2550"}, {0xBA, 437, "\u2551"},
      {0xC9, 850, "\u2554"}, {0xBA, 850, "\u2551"}, {0xB3, 437, "\u2502"},
      {0xDA, 437, "\u250C"}, {0xC4, 850, "\u2500"}, {'A', 437, "A"},
      {' ', 850, " "},       {0x00, 437, " "},      {0x01, 437, "\u263A"},
      {0x7F, 850, "\u2302"}, {0x81, 850, "\u00FC"}, {0x9B, 437, "\u00A2"},
      {0x9B, 850, "\u00F8"}, {0xE1, 437, "\u00DF"}, {0xE0, 437, "\u03B1"},
      {0xE0, 850, "\u00D3"}, {0xFF, 437, "\u00A0"}, {0xDB, 850, "\u2588"},
  };
  for (const Case& k : cases)
    EXPECT_EQ(os2::term::TextOfChar(k.c, k.cp), k.text) << "char " << int(k.c) << " cp " << k.cp;
}

TEST(TextOfChar, EveryCharIsOneGlyph) {
  for (int cp : {437, 850}) {
    for (int c = 0; c < 256; ++c) {
      std::string t = os2::term::TextOfChar(static_cast<uint8_t>(c), cp);
      ASSERT_FALSE(t.empty());
      // One code point, and never a control character the terminal would obey.
      size_t leads = 0;
      for (unsigned char b : t) leads += (b & 0xC0) != 0x80;
      EXPECT_EQ(leads, 1u) << c;
      EXPECT_GE(static_cast<unsigned char>(t[0]), 0x20) << c;
      EXPECT_NE(static_cast<unsigned char>(t[0]), 0x7F) << c;
    }
  }
}

TEST(Terminal, HeadlessDrawsNothingAndReadsNoKey) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    if (os2::term::Available()) _exit(10);
    uint8_t cells[4] = {'H', 0x70, 'i', 0x71};
    os2::term::PutCells(3, 5, cells, 2);
    os2::term::Bell();
    os2::term::ShowCursor(false);
    if (os2::term::ReadKey(-1) != -1) _exit(11);
    uint8_t back[4] = {};
    os2::term::GetCells(3, 5, back, 2);  // the grid is kept even without a terminal
    _exit(std::memcmp(back, cells, 4) == 0 ? 0 : 12);
  }
  close(fds[1]);
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(out, "");
}

TEST(Terminal, DrawsCellsOnTheAlternateScreen) {
  REQUIRE_PTY();
  PtyRun run = RunOnPty([] {
    if (!os2::term::Available()) return 10;
    uint8_t cells[] = {0xC9, 0x71, 0xCD, 0x71, 'X', 0x1E, 0xBB, 0xF0};
    os2::term::PutCells(24, 76, cells, 4);
    uint8_t back[8] = {};
    os2::term::GetCells(24, 76, back, 4);
    if (std::memcmp(back, cells, sizeof cells) != 0) return 11;
    // A run beyond the last cell is cut at the end of the grid.
    uint8_t wide[8] = {'a', 7, 'b', 7, 'c', 7, 'd', 7};
    os2::term::PutCells(24, 78, wide, 4);
    os2::term::GetCells(24, 78, back, 2);
    if (back[0] != 'a' || back[2] != 'b') return 12;
    os2::term::Bell();
    return 0;
  });
  ASSERT_TRUE(WIFEXITED(run.status));
  ASSERT_EQ(WEXITSTATUS(run.status), 0);
  const std::string& o = run.output;
  size_t enter = o.find("\x1b[?1049h");
  size_t frame = o.find("\u2554\u2550");
  size_t leave = o.find("\x1b[?1049l");
  ASSERT_NE(enter, std::string::npos);
  ASSERT_NE(frame, std::string::npos);
  ASSERT_NE(leave, std::string::npos);
  EXPECT_LT(enter, frame);
  EXPECT_LT(frame, leave);
  EXPECT_NE(o.find("\x1b[25;77H"), std::string::npos);
  EXPECT_NE(o.find("\x1b[0;34;47m"), std::string::npos);  // 0x71: blue on grey
  EXPECT_NE(o.find("\x1b[0;93;44m"), std::string::npos);  // 0x1E: yellow on blue
  EXPECT_NE(o.find("\x1b[0;30;107m"), std::string::npos); // 0xF0: black on bright white
  EXPECT_NE(o.find('\a'), std::string::npos);
}

TEST(Terminal, RawKeysAndRestoredModes) {
  REQUIRE_PTY();
  // Enter, Ctrl+C, Up, F1 (two forms), Delete, Backspace, a lone Escape.
  PtyRun run = RunOnPty(
      [] {
        uint8_t c[2] = {'>', 0x07};
        os2::term::PutCells(0, 0, c, 1);
        os2::term::ShowCursor(false);
        int want[] = {0x0D, 3, 0xE0, 0x48, 0xE0, 0x3B, 0xE0, 0x3B, 0xE0, 0x53, 0x08, 'q'};
        int i = 0;
        for (int w : want) {
          int k = os2::term::ReadKey(10000);
          if (k != w) return 20 + i;
          ++i;
        }
        if (os2::term::ReadKey(10000) != 0x1B) return 40;
        os2::term::LeaveScreen();
        struct termios t;
        int fd = open("/dev/tty", O_RDWR);
        if (fd < 0 || tcgetattr(fd, &t) != 0) return 41;
        if (!(t.c_lflag & ICANON) || !(t.c_lflag & ECHO) || !(t.c_lflag & ISIG)) return 42;
        return 0;
      },
      "\x1b[?25l", std::string("\r\x03\x1b[A\x1bOP\x1b[11~\x1b[3~\x7fq") + "\x1b");
  ASSERT_TRUE(WIFEXITED(run.status));
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
  size_t hide = run.output.find("\x1b[?25l");
  size_t back = run.output.find("\x1b[?25h", hide == std::string::npos ? 0 : hide);
  EXPECT_NE(hide, std::string::npos);
  EXPECT_NE(back, std::string::npos);
}

TEST(Terminal, FatalSignalRestoresTheScreen) {
  REQUIRE_PTY();
  PtyRun run = RunOnPty([] {
    uint8_t c[2] = {'#', 0x70};
    os2::term::PutCells(10, 10, c, 1);
    os2::term::ShowCursor(false);
    raise(SIGTERM);
    return 0;
  });
  ASSERT_TRUE(WIFSIGNALED(run.status));
  EXPECT_EQ(WTERMSIG(run.status), SIGTERM);
  size_t enter = run.output.find("\x1b[?1049h");
  ASSERT_NE(enter, std::string::npos);
  EXPECT_NE(run.output.find("\x1b[?25h\x1b[?1049l", enter), std::string::npos);
}

}  // namespace
