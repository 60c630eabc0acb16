// The terminal screen: code-page glyphs, drawing under a pseudo-terminal,
// raw keys and the terminal's state after the program ends.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include "internal/codepage.h"
#include "internal/terminal.h"
#include "tests/pty_fixture.h"

namespace {

using os2::term::TextOfChar;

using ptyfixture::PtyRun;

// Runs body in a child on a fresh pseudo-terminal; `typed` is sent to the
// terminal once the child has written `waitFor` and reads keys raw.
PtyRun RunOnPty(const std::function<int()>& body, const std::string& waitFor = "",
                const std::string& typed = "") {
  bool sent = typed.empty();
  return ptyfixture::RunOnPty(body, [&](const std::string& output, bool raw) -> std::string {
    if (sent || !raw || output.find(waitFor) == std::string::npos) return "";
    sent = true;
    return typed;
  });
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
      // Other single-byte code pages as the C library's converter has them; a
      // double-byte one, or one it does not know, shows as 850.
      {0xA5, 852, "\u0105"}, {0x80, 866, "\u0410"}, {0x01, 866, "\u263A"},
      {0x9B, 932, "\u00F8"}, {0x9B, 12345, "\u00F8"},
  };
  for (const Case& k : cases)
    EXPECT_EQ(os2::term::TextOfChar(k.c, k.cp), k.text) << "char " << int(k.c) << " cp " << k.cp;
}

TEST(TextOfChar, EveryCharIsOneGlyph) {
  for (int cp : {437, 850, 852, 866, 932}) {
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

TEST(Terminal, SequencesAndKeysAreTheTerminalDescriptions) {
  REQUIRE_PTY();
  // For each TERM: where a cell goes, how the screen is cleared, and the
  // description's own sequences of Up and F1 (besides the ECMA-48 forms).
  struct Case {
    const char* term;
    const char* move;   // to row 3, column 5
    const char* clear;
    std::string keys;   // Up, F1
    bool colours;       // "\x1b[0;37;40m" before the cell
  } cases[] = {
      {"xterm", "\x1b[4;6H", "\x1b[H\x1b[2J", "\x1bOA\x1bOP", true},
      {"linux", "\x1b[4;6H", "\x1b[H\x1b[J", "\x1b[A\x1b[[A", true},
      {"vt52", "\x1bY#%", "\x1bH\x1bJ", "\x1b" "A\x1bP", false},
      {"no-such-terminal", "\x1b[4;6H", "\x1b[H\x1b[2J", "\x1b[A\x1b[11~", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.term);
    const char* term = c.term;
    PtyRun run = RunOnPty(
        [term] {
          setenv("TERM", term, 1);
          uint8_t cell[2] = {'#', 0x07};
          os2::term::PutCells(3, 5, cell, 1);
          os2::term::ShowCursor(false);
          int want[] = {0xE0, 0x48, 0xE0, 0x3B, 'q'};
          for (int w : want)
            if (os2::term::ReadKey(10000) != w) return 20;
          return 0;
        },
        "#", c.keys + "q");
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
    std::string cell = std::string(c.move) + (c.colours ? "\x1b[0;37;40m" : "") + "#";
    EXPECT_NE(run.output.find(cell), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(c.clear), std::string::npos) << run.output;
  }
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

namespace {

TEST(Terminal, SharedScreenKeepsTheProgramsOutput) {
  REQUIRE_PTY();
  // Full-screen text on the terminal's own screen: what the program writes
  // between drawings goes on where its output left the cursor, and nothing
  // takes the screen away at the end.
  PtyRun run = RunOnPty([] {
    os2::term::ShareScreenWithOutput();
    uint8_t box[2] = {0xC9, 0x70};
    os2::term::PutCells(10, 10, box, 1);
    if (write(STDOUT_FILENO, "first\n", 6) != 6) return 10;
    os2::term::PutCells(20, 0, box, 1);
    if (write(STDOUT_FILENO, "second\n", 7) != 7) return 11;
    return 0;
  });
  ASSERT_TRUE(WIFEXITED(run.status));
  ASSERT_EQ(WEXITSTATUS(run.status), 0);
  const std::string& o = run.output;
  EXPECT_EQ(o.find("\x1b[?1049"), std::string::npos) << o;
  // Each drawing saves the cursor first and puts it back after, with the
  // wrap at the margin off only while it draws.
  size_t save = o.find("\x1b" "7\x1b[?7l\x1b[21;1H");
  ASSERT_NE(save, std::string::npos) << o;
  size_t back = o.find("\x1b[0m\x1b[?7h\x1b" "8", save);
  size_t second = o.find("second", save);
  EXPECT_LT(o.find("first"), save);
  EXPECT_LT(back, second);
  EXPECT_NE(o.find("\x1b[0m\x1b[?7h\x1b[?25h", second), std::string::npos);
}

}  // namespace
