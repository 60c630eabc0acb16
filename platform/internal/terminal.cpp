// The controlling terminal as the platform's 80 x 25 text screen.
//
// The grid is kept here whether or not a terminal is there, so that reading
// cells back answers what was written. Output goes to the terminal only when
// standard output is one: the first drawing switches to the alternate screen
// (the user's own screen comes back at the end), or clears the terminal's own
// screen when it is shared with the program's output, and the first key read
// puts the terminal into raw mode. Both are undone at exit and on fatal signals.
#include "internal/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

#include "internal/cp437.h"

namespace os2::term {
namespace {

constexpr int kCells = kCols * kRows;
constexpr uint8_t kBlankAttr = 0x07;

struct Screen {
  std::mutex lock;
  uint8_t cells[kCells * 2];
  int curRow = 0, curCol = 0;
  bool cursorVisible = true;
  int lastAttr = -1;  // attribute of the last colour sent, -1 = terminal default
  Screen() {
    for (int i = 0; i < kCells; ++i) {
      cells[2 * i] = ' ';
      cells[2 * i + 1] = kBlankAttr;
    }
  }
};

Screen& TheScreen() {
  static Screen s;
  return s;
}

// Terminal descriptors, chosen once. outFd draws; inFd reads keys (-1: none).
struct Tty {
  bool available = false;
  int outFd = -1;
  int inFd = -1;
};

// State the signal handler reads: plain flags and a copy of the terminal modes.
volatile sig_atomic_t g_onScreen = 0;   // full screen entered
volatile sig_atomic_t g_shared = 0;     // ... on the terminal's own screen
bool g_shareWanted = false;
volatile sig_atomic_t g_raw = 0;        // raw input mode entered
volatile sig_atomic_t g_cursorHidden = 0;
int g_sigFd = -1;    // where the leave sequence goes
int g_sigInFd = -1;  // whose modes raw input changed
struct termios g_savedModes;

constexpr char kLeaveSeq[] = "\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";
constexpr char kLeaveSharedSeq[] = "\x1b[0m\x1b[?7h\x1b[?25h";
constexpr char kShowCursorSeq[] = "\x1b[?25h";

void WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
}

// Async-signal-safe: write() and tcsetattr() only.
void RestoreTerminal() {
  if (g_sigFd >= 0 && g_onScreen) {
    if (g_shared)
      WriteAll(g_sigFd, kLeaveSharedSeq, sizeof kLeaveSharedSeq - 1);
    else
      WriteAll(g_sigFd, kLeaveSeq, sizeof kLeaveSeq - 1);
    g_onScreen = 0;
    g_cursorHidden = 0;
  } else if (g_sigFd >= 0 && g_cursorHidden) {
    WriteAll(g_sigFd, kShowCursorSeq, sizeof kShowCursorSeq - 1);
    g_cursorHidden = 0;
  }
  if (g_raw) {
    tcsetattr(g_sigInFd, TCSAFLUSH, &g_savedModes);
    g_raw = 0;
  }
}

constexpr int kFatalSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGABRT,
                                 SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGPIPE};

void OnFatalSignal(int sig) {
  RestoreTerminal();
  signal(sig, SIG_DFL);
  raise(sig);
}

// Registered once, at the first change made to the terminal. A signal whose
// disposition the program set itself is left to the program (its handler ends
// the process through exit(), which restores the terminal too).
void InstallRestore() {
  static bool done = false;
  if (done) return;
  done = true;
  std::atexit(RestoreTerminal);
  for (int sig : kFatalSignals) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) != 0) continue;
    if (old.sa_handler != SIG_DFL || (old.sa_flags & SA_SIGINFO)) continue;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnFatalSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
  }
}

const Tty& TheTty() {
  static const Tty tty = [] {
    Tty t;
    if (!isatty(STDOUT_FILENO)) return t;
    int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      const char* name = ttyname(STDOUT_FILENO);
      if (name) fd = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    if (fd >= 0) {
      t.outFd = t.inFd = fd;
    } else {
      t.outFd = STDOUT_FILENO;
      t.inFd = isatty(STDIN_FILENO) ? STDIN_FILENO : -1;
    }
    t.available = true;
    g_sigFd = t.outFd;
    return t;
  }();
  return tty;
}

void Send(const std::string& s) { WriteAll(TheTty().outFd, s.data(), s.size()); }

// The display adapter's colour order (blue = 1, red = 4) against the
// terminal's (red = 1, blue = 4).
constexpr int kAnsiOfColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void AppendAttr(std::string& out, uint8_t attr) {
  int fg = attr & 0x0F, bg = attr >> 4;
  out += "\x1b[0;";
  out += std::to_string((fg & 8 ? 90 : 30) + kAnsiOfColour[fg & 7]);
  out += ';';
  out += std::to_string((bg & 8 ? 100 : 40) + kAnsiOfColour[bg & 7]);
  out += 'm';
}

void AppendMove(std::string& out, int row, int col) {
  out += "\x1b[";
  out += std::to_string(row + 1);
  out += ';';
  out += std::to_string(col + 1);
  out += 'H';
}

// Caller holds the screen lock; the terminal is available.
// Autowrap is off while cells are drawn: the last cell of the grid must not
// scroll the screen. On a shared screen a drawing also keeps the terminal's
// cursor where the program's output left it, and the program's own lines
// wrap as usual between drawings.
void EnterScreenLocked(Screen& s, std::string& out) {
  if (!g_onScreen) {
    InstallRestore();
    g_shared = g_shareWanted ? 1 : 0;
    if (!g_shared) out += "\x1b[?1049h\x1b[?7l";
    out += "\x1b[0m\x1b[H\x1b[2J";
    out += s.cursorVisible ? "\x1b[?25h" : "\x1b[?25l";
    g_onScreen = 1;
  }
  s.lastAttr = -1;
  if (g_shared) out += "\x1b" "7\x1b[?7l";
}

void AppendCells(Screen& s, std::string& out, int first, int n) {
  int row = -1;
  for (int i = first; i < first + n; ++i) {
    int r = i / kCols;
    if (r != row) {
      AppendMove(out, r, i % kCols);
      row = r;
    }
    uint8_t attr = s.cells[2 * i + 1];
    if (attr != s.lastAttr) {
      AppendAttr(out, attr);
      s.lastAttr = attr;
    }
    out += TextOfChar(s.cells[2 * i]);
  }
}

// Ends a drawing: colours back to the terminal's, cursor back where it belongs.
void FinishDrawing(Screen& s, std::string& out) {
  out += "\x1b[0m";
  s.lastAttr = -1;
  if (g_shared)
    out += "\x1b[?7h\x1b" "8";
  else
    AppendMove(out, s.curRow, s.curCol);
}

// Clips a run starting at row/col to the grid; runs continue on the next rows.
bool ClipRun(int row, int col, int& n, int& first) {
  if (row < 0 || row >= kRows || col < 0 || col >= kCols || n <= 0) return false;
  first = row * kCols + col;
  if (first + n > kCells) n = kCells - first;
  return true;
}

// ---- keys ----------------------------------------------------------------

std::mutex g_keyLock;
std::deque<int> g_pendingKeys;

void EnterRawLocked() {
  const Tty& t = TheTty();
  if (g_raw || t.inFd < 0) return;
  struct termios modes;
  if (tcgetattr(t.inFd, &modes) != 0) return;
  g_savedModes = modes;
  g_sigInFd = t.inFd;
  InstallRestore();
  // No line editing, no echo, no signals from keys (Ctrl+C is a key here), CR
  // left as CR. Output processing stays on, so program text keeps its line ends.
  modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  modes.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP | BRKINT);
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
  if (tcsetattr(t.inFd, TCSANOW, &modes) == 0) g_raw = 1;
}

// One byte from the terminal within timeoutMs (-1 = for ever); -1 when none.
int ReadByte(int timeoutMs) {
  int fd = TheTty().inFd;
  struct pollfd p = {fd, POLLIN, 0};
  for (;;) {
    int r = ::poll(&p, 1, timeoutMs);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return -1;
    if (!(p.revents & POLLIN)) return -1;  // hang-up or error: no key will come
    unsigned char c;
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1) return -1;
    return c;
  }
}

// Bytes of an escape sequence follow the escape at once; a lone escape is the key.
constexpr int kSequenceGapMs = 40;

void QueueExtended(int scan) {
  g_pendingKeys.push_back(0xE0);
  g_pendingKeys.push_back(scan);
}

// Scan codes of the keys sent as ESC [ n ~.
int ScanOfTilde(int n) {
  switch (n) {
    case 1: case 7: return 0x47;  // Home
    case 2: return 0x52;          // Insert
    case 3: return 0x53;          // Delete
    case 4: case 8: return 0x4F;  // End
    case 5: return 0x49;          // Page Up
    case 6: return 0x51;          // Page Down
    case 11: case 12: case 13: case 14: case 15: return 0x3B + (n - 11);  // F1-F5
    case 17: case 18: case 19: case 20: case 21: return 0x40 + (n - 17);  // F6-F10
    case 23: return 0x85;  // F11
    case 24: return 0x86;  // F12
  }
  return 0;
}

int ScanOfFinal(int c) {
  switch (c) {
    case 'A': return 0x48;  // Up
    case 'B': return 0x50;  // Down
    case 'C': return 0x4D;  // Right
    case 'D': return 0x4B;  // Left
    case 'H': return 0x47;  // Home
    case 'F': return 0x4F;  // End
    case 'P': return 0x3B;  // F1-F4 (ESC O P .. S)
    case 'Q': return 0x3C;
    case 'R': return 0x3D;
    case 'S': return 0x3E;
  }
  return 0;
}

void ReadEscape() {
  int c = ReadByte(kSequenceGapMs);
  if (c < 0) {
    g_pendingKeys.push_back(0x1B);
    return;
  }
  if (c != '[' && c != 'O') {  // Alt+key: the escape, then the key
    g_pendingKeys.push_back(0x1B);
    g_pendingKeys.push_back(c);
    return;
  }
  int first = 0, param = 0, nParams = 0;
  for (;;) {
    int d = ReadByte(kSequenceGapMs);
    if (d < 0) return;  // a broken sequence is dropped
    if (d >= '0' && d <= '9') {
      param = param * 10 + (d - '0');
      continue;
    }
    if (d == ';') {  // modifiers after the first parameter are ignored
      if (nParams++ == 0) first = param;
      param = 0;
      continue;
    }
    if (nParams == 0) first = param;
    int scan = d == '~' ? ScanOfTilde(first) : ScanOfFinal(d);
    if (scan) QueueExtended(scan);
    return;
  }
}

// A typed character beyond ASCII arrives as UTF-8: its code-page byte, if the
// code page has it.
void ReadUtf8(int lead) {
  int more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
  char32_t u = static_cast<char32_t>(lead & (0x3F >> more));
  for (int i = 0; i < more; ++i) {
    int c = ReadByte(kSequenceGapMs);
    if (c < 0 || (c & 0xC0) != 0x80) return;
    u = (u << 6) | static_cast<char32_t>(c & 0x3F);
  }
  int cp = DisplayCodePage();
  for (int b = 0x80; b < 0x100; ++b) {
    if (UnicodeOfChar(static_cast<uint8_t>(b), cp) == u) {
      g_pendingKeys.push_back(b);
      // 0xE0 is a character of its own only with scan code 0 after it.
      if (b == 0xE0) g_pendingKeys.push_back(0);
      return;
    }
  }
}

}  // namespace

bool Available() { return TheTty().available; }

void PutCells(int row, int col, const uint8_t* cells, int n) {
  int first;
  if (!ClipRun(row, col, n, first)) return;
  Screen& s = TheScreen();
  std::lock_guard<std::mutex> guard(s.lock);
  std::memcpy(s.cells + 2 * first, cells, static_cast<size_t>(2 * n));
  if (!Available()) return;
  std::string out;
  EnterScreenLocked(s, out);
  AppendCells(s, out, first, n);
  FinishDrawing(s, out);
  Send(out);
}

void GetCells(int row, int col, uint8_t* cells, int n) {
  int first;
  if (!ClipRun(row, col, n, first)) return;
  Screen& s = TheScreen();
  std::lock_guard<std::mutex> guard(s.lock);
  std::memcpy(cells, s.cells + 2 * first, static_cast<size_t>(2 * n));
}

void Clear(uint8_t attr) {
  Screen& s = TheScreen();
  std::lock_guard<std::mutex> guard(s.lock);
  for (int i = 0; i < kCells; ++i) {
    s.cells[2 * i] = ' ';
    s.cells[2 * i + 1] = attr;
  }
  if (!Available()) return;
  std::string out;
  EnterScreenLocked(s, out);
  AppendCells(s, out, 0, kCells);
  FinishDrawing(s, out);
  Send(out);
}

void SetCursor(int row, int col) {
  if (row < 0 || row >= kRows || col < 0 || col >= kCols) return;
  Screen& s = TheScreen();
  std::lock_guard<std::mutex> guard(s.lock);
  s.curRow = row;
  s.curCol = col;
  if (!Available() || !g_onScreen) return;
  std::string out;
  AppendMove(out, row, col);
  Send(out);
}

void GetCursor(int* row, int* col) {
  Screen& s = TheScreen();
  std::lock_guard<std::mutex> guard(s.lock);
  if (row) *row = s.curRow;
  if (col) *col = s.curCol;
}

void ShowCursor(bool visible) {
  Screen& s = TheScreen();
  std::lock_guard<std::mutex> guard(s.lock);
  s.cursorVisible = visible;
  if (!Available()) return;
  if (!visible) InstallRestore();
  g_cursorHidden = visible ? 0 : 1;
  Send(visible ? "\x1b[?25h" : "\x1b[?25l");
}

void ShareScreenWithOutput() {
  Screen& s = TheScreen();
  std::lock_guard<std::mutex> guard(s.lock);
  g_shareWanted = true;
}

void Flush() {
  // Everything is written as it is drawn; the terminal descriptor is unbuffered.
}

void Bell() {
  if (!Available()) return;
  Send("\a");
}

void LeaveScreen() {
  Screen& s = TheScreen();
  std::lock_guard<std::mutex> guard(s.lock);
  // Not under the key lock: a reader waiting for a key must not hold this up.
  RestoreTerminal();
  s.cursorVisible = true;
}

int ReadKey(int timeoutMs) {
  if (!Available()) return -1;
  std::lock_guard<std::mutex> guard(g_keyLock);
  if (!g_pendingKeys.empty()) {
    int k = g_pendingKeys.front();
    g_pendingKeys.pop_front();
    return k;
  }
  if (TheTty().inFd < 0) return -1;
  EnterRawLocked();
  while (g_pendingKeys.empty()) {
    int c = ReadByte(timeoutMs);
    if (c < 0) return -1;
    if (c == 0x1B) {
      ReadEscape();
    } else if (c == 0x7F) {
      g_pendingKeys.push_back(0x08);  // the terminal's Backspace
    } else if (c >= 0xC0) {
      ReadUtf8(c);
    } else if (c >= 0x80) {
      continue;  // a stray continuation byte
    } else {
      g_pendingKeys.push_back(c);
    }
  }
  int k = g_pendingKeys.front();
  g_pendingKeys.pop_front();
  return k;
}

void ReleaseKeys() {
  std::lock_guard<std::mutex> guard(g_keyLock);
  if (!g_raw) return;
  tcsetattr(g_sigInFd, TCSANOW, &g_savedModes);
  g_raw = 0;
}

void FlushKeys() {
  if (!Available()) return;
  std::lock_guard<std::mutex> guard(g_keyLock);
  g_pendingKeys.clear();
  int fd = TheTty().inFd;
  if (fd < 0) return;
  tcflush(fd, TCIFLUSH);
}

}  // namespace os2::term
