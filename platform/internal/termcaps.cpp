// The terminal's capabilities and key sequences from terminfo (ncurses'
// low-level library), read once for TERM.
//
// Colours are set with ECMA-48's SGR, one sequence for foreground and
// background after a reset (0), with the bright colours 90-97 and 100-107
// that the adapter's sixteen need: terminfo's setaf and setab of an
// eight-colour description cannot say those. Where a description's cnorm
// does more than show the cursor (xterm's also stops it blinking, the
// console's resets its shape) and holds DEC's visibility mode, that mode alone
// is sent, since only visibility is asked for.
#include "internal/termcaps.h"

#define NCURSES_NOMACROS
#include <curses.h>
#include <term.h>

#include <mutex>

namespace os2::term {
namespace {

// A string capability of the description, or fallback when it has none.
std::string Str(bool loaded, const char* name, const char* fallback) {
  if (!loaded) return fallback;
  char* s = tigetstr(const_cast<char*>(name));
  if (s == nullptr || s == reinterpret_cast<char*>(-1) || !*s) return fallback;
  return s;
}

// The display adapter's colour order (blue = 1, red = 4) against ECMA-48's
// (red = 1, blue = 4).
constexpr int kAnsiOfColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The keys the description may name, with the platform's scan codes.
constexpr struct {
  const char* cap;
  int scan;
} kKeyCaps[] = {
    {"kcuu1", 0x48}, {"kcud1", 0x50}, {"kcuf1", 0x4D}, {"kcub1", 0x4B}, {"khome", 0x47},
    {"kend", 0x4F},  {"kich1", 0x52}, {"kdch1", 0x53}, {"kpp", 0x49},   {"knp", 0x51},
    {"kcbt", 0x0F},  {"kf1", 0x3B},   {"kf2", 0x3C},   {"kf3", 0x3D},   {"kf4", 0x3E},
    {"kf5", 0x3F},   {"kf6", 0x40},   {"kf7", 0x41},   {"kf8", 0x42},   {"kf9", 0x43},
    {"kf10", 0x44},  {"kf11", 0x85},  {"kf12", 0x86},
};

TermCaps Load(int fd) {
  TermCaps c;
  int err = 0;
  bool loaded = setupterm(nullptr, fd, &err) == OK;
  c.cup = Str(loaded, "cup", "");
  // A terminal that addresses the cursor in ECMA-48's form (or one that does
  // not say, as "dumb" or an unknown TERM) takes the ECMA-48 and DEC forms of
  // what its description lacks; another (a VT52) gets only what it names.
  bool ecma = c.cup.empty() || c.cup.compare(0, 2, "\x1b[") == 0;
  auto str = [&](const char* name, const char* fallback) { return Str(loaded, name, ecma ? fallback : ""); };
  c.enterAlt = str("smcup", "\x1b[?1049h");
  c.leaveAlt = str("rmcup", "\x1b[?1049l");
  c.clear = str("clear", "\x1b[H\x1b[2J");
  c.hideCursor = str("civis", "\x1b[?25l");
  c.showCursor = str("cnorm", "\x1b[?25h");
  if (c.showCursor.find("\x1b[?25h") != std::string::npos) c.showCursor = "\x1b[?25h";
  c.wrapOff = str("rmam", "\x1b[?7l");
  c.wrapOn = str("smam", "\x1b[?7h");
  c.saveCursor = str("sc", "\x1b" "7");
  c.restoreCursor = str("rc", "\x1b" "8");
  c.bellSeq = Str(loaded, "bel", "\a");
  if (loaded) {
    // Colours when the description has eight or more; one that says nothing
    // of them is taken at its word only when it is not an ECMA-48 terminal.
    int colours = tigetnum(const_cast<char*>("colors"));
    c.colours = colours >= 8 || (colours < 0 && ecma);
    for (const auto& k : kKeyCaps) {
      std::string seq = Str(true, k.cap, "");
      if (seq.size() > 1 && seq[0] == '\x1b') c.keys.push_back({seq, k.scan});
    }
  }
  return c;
}

}  // namespace

const TermCaps& Caps(int fd) {
  static std::once_flag once;
  static TermCaps caps;
  std::call_once(once, [fd] { caps = Load(fd); });
  return caps;
}

std::string Move(const TermCaps& caps, int row, int col) {
  if (!caps.cup.empty()) {
    char* s = tiparm(caps.cup.c_str(), row, col);
    if (s) return s;
  }
  return "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(col + 1) + "H";
}

std::string Colour(const TermCaps& caps, int attr) {
  if (!caps.colours) return "";
  int fg = attr & 0x0F, bg = (attr >> 4) & 0x0F;
  return "\x1b[0;" + std::to_string((fg & 8 ? 90 : 30) + kAnsiOfColour[fg & 7]) + ";" +
         std::to_string((bg & 8 ? 100 : 40) + kAnsiOfColour[bg & 7]) + "m";
}

std::string Reset(const TermCaps& caps) { return caps.colours ? "\x1b[0m" : ""; }

}  // namespace os2::term
