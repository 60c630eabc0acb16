// The controlling terminal as the platform's screen: the 80 x 25 text screen of
// full-screen programs in its top left corner, and as a whole the desktop of
// Presentation Manager windows, as large as the terminal (followed when the
// terminal is resized).
//
// The grid is kept here whether or not a terminal is there, so that reading
// cells back answers what was written; it is never smaller than the text
// screen, and cells beyond the terminal's edges are kept but not drawn. Output goes to the terminal only when
// standard output is one: the first drawing switches to the alternate screen
// (the user's own screen comes back at the end), or clears the terminal's own
// screen when it is shared with the program's output, and the first key read
// puts the terminal into raw mode. Both are undone at exit and on fatal signals.
// The sequences sent and the keys' sequences are the terminal description's
// (termcaps.cpp).
#include "internal/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <deque>
#include <mutex>
#include <vector>

#include "internal/codepage.h"
#include "internal/termcaps.h"

namespace os2::term {
namespace {

constexpr int kTextCells = kCols * kRows;
constexpr uint8_t kBlankAttr = 0x07;

struct Screen {
  std::mutex lock;
  int rows = kRows, cols = kCols;          // the grid
  int termRows = kRows, termCols = kCols;  // the part the terminal shows
  bool sized = false;                      // the terminal's size was asked
  bool resized = false;                    // ... and has changed since TakeResize
  std::vector<uint8_t> cells;              // rows * cols cells of (char, attr)
  int curRow = 0, curCol = 0;
  bool cursorVisible = true;
  int lastAttr = -1;  // attribute of the last colour sent, -1 = terminal default
  Screen() { cells.assign(static_cast<size_t>(rows * cols * 2), 0); Blank(0, rows * cols); }
  uint8_t* At(int row, int col) { return &cells[static_cast<size_t>((row * cols + col) * 2)]; }
  void Blank(int first, int n) {
    for (int i = first; i < first + n; ++i) {
      cells[static_cast<size_t>(2 * i)] = ' ';
      cells[static_cast<size_t>(2 * i + 1)] = kBlankAttr;
    }
  }
  // A grid of at least the text screen and the terminal; what fits is kept.
  void Resize(int newTermRows, int newTermCols) {
    termRows = newTermRows;
    termCols = newTermCols;
    int r = std::max(termRows, kRows), c = std::max(termCols, kCols);
    if (r == rows && c == cols) return;
    std::vector<uint8_t> old;
    old.swap(cells);
    int oldCols = cols, oldRows = rows;
    rows = r;
    cols = c;
    cells.assign(static_cast<size_t>(rows * cols * 2), 0);
    Blank(0, rows * cols);
    for (int row = 0; row < std::min(rows, oldRows); ++row)
      std::memcpy(At(row, 0), &old[static_cast<size_t>(row * oldCols * 2)],
                  static_cast<size_t>(std::min(cols, oldCols) * 2));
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
volatile sig_atomic_t g_winch = 0;      // the terminal was resized since the last look
int g_sigFd = -1;    // where the leave sequence goes
int g_sigInFd = -1;  // whose modes raw input changed
struct termios g_savedModes;

// What the signal handler writes, made from the terminal's sequences before
// anything is changed on the terminal: colours back, autowrap on, the cursor
// shown, and (unless shared) the user's own screen back.
struct SignalSafeSeq {
  char text[256];
  size_t len = 0;
  void Set(const std::string& s) {
    len = std::min(s.size(), sizeof text);
    std::memcpy(text, s.data(), len);
  }
};
SignalSafeSeq g_leaveSeq, g_leaveSharedSeq, g_showCursorSeq;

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
      WriteAll(g_sigFd, g_leaveSharedSeq.text, g_leaveSharedSeq.len);
    else
      WriteAll(g_sigFd, g_leaveSeq.text, g_leaveSeq.len);
    g_onScreen = 0;
    g_cursorHidden = 0;
  } else if (g_sigFd >= 0 && g_cursorHidden) {
    WriteAll(g_sigFd, g_showCursorSeq.text, g_showCursorSeq.len);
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
    const TermCaps& c = Caps(t.outFd);
    std::string shared = Reset(c) + c.wrapOn + c.showCursor;
    g_leaveSharedSeq.Set(shared);
    g_leaveSeq.Set(shared + c.leaveAlt);
    g_showCursorSeq.Set(c.showCursor);
    // A resize is noticed at the next drawing or look at the size. A handler
    // the program set itself is left alone.
    struct sigaction old;
    if (sigaction(SIGWINCH, nullptr, &old) == 0 && old.sa_handler == SIG_DFL &&
        !(old.sa_flags & SA_SIGINFO)) {
      struct sigaction sa;
      std::memset(&sa, 0, sizeof sa);
      sa.sa_handler = [](int) { g_winch = 1; };
      sigemptyset(&sa.sa_mask);
      sa.sa_flags = SA_RESTART;
      sigaction(SIGWINCH, &sa, nullptr);
    }
    return t;
  }();
  return tty;
}

// Takes the terminal's size into the grid when it was never asked or the
// terminal has been resized since. Caller holds the screen lock. A terminal
// that does not tell its size counts as the text screen's 80 x 25.
void SyncSizeLocked(Screen& s) {
  if (!TheTty().available) return;
  if (s.sized && !g_winch) return;
  g_winch = 0;
  struct winsize ws;
  int rows = kRows, cols = kCols;
  if (ioctl(TheTty().outFd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    rows = ws.ws_row;
    cols = ws.ws_col;
  }
  if (s.sized && (rows != s.termRows || cols != s.termCols)) s.resized = true;
  s.sized = true;
  s.Resize(rows, cols);
}

void Send(const std::string& s) { WriteAll(TheTty().outFd, s.data(), s.size()); }

// The terminal's sequences; only once the terminal is known to be there.
const TermCaps& C() { return Caps(TheTty().outFd); }

void AppendAttr(std::string& out, uint8_t attr) { out += Colour(C(), attr); }

void AppendMove(std::string& out, int row, int col) { out += Move(C(), row, col); }

// Caller holds the screen lock; the terminal is available.
// Autowrap is off while cells are drawn: the last cell of the grid must not
// scroll the screen. On a shared screen a drawing also keeps the terminal's
// cursor where the program's output left it, and the program's own lines
// wrap as usual between drawings.
void EnterScreenLocked(Screen& s, std::string& out) {
  if (!g_onScreen) {
    InstallRestore();
    g_shared = g_shareWanted ? 1 : 0;
    if (!g_shared) out += C().enterAlt + C().wrapOff;
    out += Reset(C()) + C().clear;
    out += s.cursorVisible ? C().showCursor : C().hideCursor;
    g_onScreen = 1;
  }
  s.lastAttr = -1;
  if (g_shared) out += C().saveCursor + C().wrapOff;
}

// n cells of one row of the grid; what lies beyond the terminal's edges is not drawn.
void AppendRow(Screen& s, std::string& out, int row, int col, int n) {
  if (row >= s.termRows) return;
  n = std::min(n, s.termCols - col);
  if (n <= 0) return;
  AppendMove(out, row, col);
  const uint8_t* p = s.At(row, col);
  for (int i = 0; i < n; ++i) {
    uint8_t attr = p[2 * i + 1];
    if (attr != s.lastAttr) {
      AppendAttr(out, attr);
      s.lastAttr = attr;
    }
    out += TextOfChar(p[2 * i]);
  }
}

// A run of the text screen, which continues on the next rows at column 0.
template <typename RowFn>
void ForTextRun(int first, int n, RowFn fn) {
  for (int i = first; i < first + n;) {
    int row = i / kCols, col = i % kCols;
    int piece = std::min(kCols - col, first + n - i);
    fn(row, col, piece, i - first);
    i += piece;
  }
}

// Ends a drawing: colours back to the terminal's, cursor back where it belongs.
void FinishDrawing(Screen& s, std::string& out) {
  out += Reset(C());
  s.lastAttr = -1;
  if (g_shared)
    out += C().wrapOn + C().restoreCursor;
  else
    AppendMove(out, s.curRow, s.curCol);
}

// Clips a run starting at row/col to the text screen; runs continue on the next rows.
bool ClipRun(int row, int col, int& n, int& first) {
  if (row < 0 || row >= kRows || col < 0 || col >= kCols || n <= 0) return false;
  first = row * kCols + col;
  if (first + n > kTextCells) n = kTextCells - first;
  return true;
}

// Clips a run of one row of the grid.
bool ClipRow(const Screen& s, int row, int& col, int& n, int& skip) {
  skip = col < 0 ? -col : 0;
  col += skip;
  n -= skip;
  if (row < 0 || row >= s.rows || col >= s.cols || n <= 0) return false;
  n = std::min(n, s.cols - col);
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

// One byte from the terminal within timeoutMs (-1 = for ever); -1 when none,
// -2 when a resize cut a wait short that has an end (wakeOnResize).
int ReadByte(int timeoutMs, bool wakeOnResize = false) {
  int fd = TheTty().inFd;
  struct pollfd p = {fd, POLLIN, 0};
  for (;;) {
    int r = ::poll(&p, 1, timeoutMs);
    if (r < 0 && errno == EINTR) {
      if (wakeOnResize && g_winch && timeoutMs >= 0) return -2;
      continue;
    }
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

// The bytes after an escape: first those already read (a sequence that turned
// out not to be one of the description's), then the terminal's.
struct EscapeBytes {
  std::string seen;
  size_t at = 1;  // past the escape
  int Next() {
    if (at < seen.size()) return static_cast<unsigned char>(seen[at++]);
    return ReadByte(kSequenceGapMs);
  }
};

// Whether seq is one of the description's keys (its scan code in *scan), and
// whether a longer one begins with it.
void MatchKey(const std::string& seq, int* scan, bool* longer) {
  *scan = 0;
  *longer = false;
  for (const TermCaps::Key& k : C().keys) {
    if (k.seq == seq) *scan = k.scan;
    else if (k.seq.size() > seq.size() && k.seq.compare(0, seq.size(), seq) == 0) *longer = true;
  }
}

// An escape: one of the description's key sequences (the Linux console's F1
// is ESC [ [ A, xterm's ESC O P), else the ECMA-48 forms that terminals send
// in either cursor-key mode (ESC [ A and ESC O A alike, with modifiers after
// a semicolon ignored), else Alt and a key, or the Escape key itself.
void ReadEscape() {
  EscapeBytes in;
  in.seen = "\x1b";
  for (;;) {
    int scan;
    bool longer;
    MatchKey(in.seen, &scan, &longer);
    if (scan && !longer) {
      QueueExtended(scan);
      return;
    }
    if (!longer) break;
    int c = ReadByte(kSequenceGapMs);
    if (c < 0) {
      if (scan) {
        QueueExtended(scan);
        return;
      }
      break;
    }
    in.seen += static_cast<char>(c);
  }
  int c = in.Next();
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
    int d = in.Next();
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
  SyncSizeLocked(s);
  ForTextRun(first, n, [&](int r, int c, int piece, int from) {
    std::memcpy(s.At(r, c), cells + 2 * from, static_cast<size_t>(2 * piece));
  });
  if (!Available()) return;
  std::string out;
  EnterScreenLocked(s, out);
  ForTextRun(first, n, [&](int r, int c, int piece, int) { AppendRow(s, out, r, c, piece); });
  FinishDrawing(s, out);
  Send(out);
}

void GetCells(int row, int col, uint8_t* cells, int n) {
  int first;
  if (!ClipRun(row, col, n, first)) return;
  Screen& s = TheScreen();
  std::lock_guard<std::mutex> guard(s.lock);
  SyncSizeLocked(s);
  ForTextRun(first, n, [&](int r, int c, int piece, int from) {
    std::memcpy(cells + 2 * from, s.At(r, c), static_cast<size_t>(2 * piece));
  });
}

void Size(int* rows, int* cols) {
  Screen& s = TheScreen();
  std::lock_guard<std::mutex> guard(s.lock);
  SyncSizeLocked(s);
  *rows = s.termRows;
  *cols = s.termCols;
}

bool TakeResize() {
  Screen& s = TheScreen();
  std::lock_guard<std::mutex> guard(s.lock);
  SyncSizeLocked(s);
  bool resized = s.resized;
  s.resized = false;
  return resized;
}

void PutRow(int row, int col, const uint8_t* cells, int n) {
  Screen& s = TheScreen();
  std::lock_guard<std::mutex> guard(s.lock);
  SyncSizeLocked(s);
  int skip;
  if (!ClipRow(s, row, col, n, skip)) return;
  std::memcpy(s.At(row, col), cells + 2 * skip, static_cast<size_t>(2 * n));
  if (!Available()) return;
  std::string out;
  EnterScreenLocked(s, out);
  AppendRow(s, out, row, col, n);
  FinishDrawing(s, out);
  Send(out);
}

void GetRow(int row, int col, uint8_t* cells, int n) {
  Screen& s = TheScreen();
  std::lock_guard<std::mutex> guard(s.lock);
  SyncSizeLocked(s);
  int skip;
  if (!ClipRow(s, row, col, n, skip)) return;
  std::memcpy(cells + 2 * skip, s.At(row, col), static_cast<size_t>(2 * n));
}

void Clear(uint8_t attr) {
  Screen& s = TheScreen();
  std::lock_guard<std::mutex> guard(s.lock);
  SyncSizeLocked(s);
  for (size_t i = 0; i < s.cells.size(); i += 2) {
    s.cells[i] = ' ';
    s.cells[i + 1] = attr;
  }
  if (!Available()) return;
  std::string out;
  EnterScreenLocked(s, out);
  for (int r = 0; r < s.rows; ++r) AppendRow(s, out, r, 0, s.cols);
  FinishDrawing(s, out);
  Send(out);
}

void Redraw() {
  Screen& s = TheScreen();
  std::lock_guard<std::mutex> guard(s.lock);
  if (!Available() || !g_onScreen) return;
  SyncSizeLocked(s);
  std::string out;
  EnterScreenLocked(s, out);
  out += Reset(C()) + C().clear;
  s.lastAttr = -1;
  for (int r = 0; r < s.rows; ++r) AppendRow(s, out, r, 0, s.cols);
  FinishDrawing(s, out);
  Send(out);
}

void SetCursor(int row, int col) {
  Screen& s = TheScreen();
  std::lock_guard<std::mutex> guard(s.lock);
  SyncSizeLocked(s);
  if (row < 0 || row >= s.rows || col < 0 || col >= s.cols) return;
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
  Send(visible ? C().showCursor : C().hideCursor);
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
  Send(C().bellSeq);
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
    int c = ReadByte(timeoutMs, true);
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
