// Drawing on the terminal's cell grid, text measuring, presentation spaces, alarms.
//
// The desktop is the terminal, cell for cell, and follows it when it is resized.
// The screen is recomposed from scratch after every visible change: what the grid
// showed before the first window appeared, then each visible top-level window from
// the bottom of the z-order up with its children, then the message boxes, centred.
// Only the cells that differ from the grid are written. When the last window goes,
// the saved grid comes back unchanged.
//
// A top-level window that does not fit on the desktop is shown moved into it as
// far as it goes, its top left corner (where its title and text begin) first; one
// larger than the desktop gets a note in the desktop's last row that the terminal
// is too small for it.
#include "pm/pmint.h"

#include "internal/terminal.h"
#include "dos/spawn.h"

#include <algorithm>
#include <cstring>

namespace os2::pm {
namespace {

// The desktop's size in cells, as the last composition or measure found it.
int g_rows = term::kRows;
int g_cols = term::kCols;

void TakeDesktopSize() { term::Size(&g_rows, &g_cols); }

constexpr uint8_t kWindowAttr = 0x70;   // black on grey
constexpr uint8_t kDefaultAttr = 0x7F;  // the default push button: white on grey
constexpr uint8_t kFocusAttr = 0x1F;    // the push button with the focus
constexpr uint8_t kEntryAttr = 0x07;
constexpr uint8_t kIconChar = 0xFE;     // a small square stands for an icon

struct Grid {
  int rows, cols;
  std::vector<uint8_t> cells;  // rows * cols cells of (char, attr)
  Grid(int r, int c) : rows(r), cols(c), cells(static_cast<size_t>(r * c * 2)) {}
  void Put(int row, int col, uint8_t ch, uint8_t attr) {
    if (row < 0 || row >= rows || col < 0 || col >= cols) return;
    cells[static_cast<size_t>((row * cols + col) * 2)] = ch;
    cells[static_cast<size_t>((row * cols + col) * 2 + 1)] = attr;
  }
};

// A rectangle of cells: rows r0..r1-1, columns c0..c1-1.
struct CellRect {
  int r0, c0, r1, c1;
  bool Empty() const { return r0 >= r1 || c0 >= c1; }
  CellRect Clip(const CellRect& o) const {
    return {std::max(r0, o.r0), std::max(c0, o.c0), std::min(r1, o.r1), std::min(c1, o.c1)};
  }
  bool Has(int r, int c) const { return r >= r0 && r < r1 && c >= c0 && c < c1; }
};

LONG FloorDiv(LONG a, LONG b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
int ColOf(LONG x) { return static_cast<int>(FloorDiv(x + kCellCx / 2, kCellCx)); }
int RowOf(LONG y) { return g_rows - static_cast<int>(FloorDiv(y + kCellCy / 2, kCellCy)); }

// The cells a rectangle of screen pixels covers; a rectangle with an area covers
// at least one cell.
CellRect CellsOf(LONG x, LONG y, LONG cx, LONG cy) {
  CellRect r{RowOf(y + cy), ColOf(x), RowOf(y), ColOf(x + cx)};
  if (cx > 0 && r.c1 == r.c0) ++r.c1;
  if (cy > 0 && r.r1 == r.r0) ++r.r1;
  return r;
}

// How far a top-level window is shown moved, in pixels, so that as much of it
// as the desktop can hold is on it, its top left corner first.
void FitOnDesktop(const Window* w, LONG* dx, LONG* dy) {
  CellRect r = CellsOf(w->x, w->y, w->cx, w->cy);
  int dc = 0, dr = 0;
  if (r.c1 > g_cols) dc = g_cols - r.c1;
  if (r.c0 + dc < 0) dc = -r.c0;
  if (r.r1 > g_rows) dr = g_rows - r.r1;
  if (r.r0 + dr < 0) dr = -r.r0;
  *dx = dc * kCellCx;
  *dy = -dr * kCellCy;
}

bool g_haveBase = false;
int g_baseRows = 0, g_baseCols = 0;
std::vector<uint8_t> g_base;  // what the grid showed before the first window
std::vector<Overlay*> g_overlays;

void PutText(Grid& g, const CellRect& clip, int row, int col, const char* p, LONG n,
             uint8_t attr) {
  for (LONG i = 0; i < n; ++i)
    if (clip.Has(row, col + static_cast<int>(i)))
      g.Put(row, col + static_cast<int>(i), static_cast<uint8_t>(p[i]), attr);
}

void Fill(Grid& g, const CellRect& r, uint8_t ch, uint8_t attr) {
  for (int row = r.r0; row < r.r1; ++row)
    for (int col = r.c0; col < r.c1; ++col) g.Put(row, col, ch, attr);
}

// Box-drawing characters of code pages 437 and 850: single and double lines.
void Box(Grid& g, const CellRect& r, const CellRect& clip, bool dbl, uint8_t attr) {
  const uint8_t tl = dbl ? 0xC9 : 0xDA, tr = dbl ? 0xBB : 0xBF, bl = dbl ? 0xC8 : 0xC0,
                br = dbl ? 0xBC : 0xD9, h = dbl ? 0xCD : 0xC4, v = dbl ? 0xBA : 0xB3;
  auto put = [&](int row, int col, uint8_t ch) {
    if (clip.Has(row, col)) g.Put(row, col, ch, attr);
  };
  for (int c = r.c0 + 1; c < r.c1 - 1; ++c) {
    put(r.r0, c, h);
    put(r.r1 - 1, c, h);
  }
  for (int row = r.r0 + 1; row < r.r1 - 1; ++row) {
    put(row, r.c0, v);
    put(row, r.c1 - 1, v);
  }
  put(r.r0, r.c0, tl);
  put(r.r0, r.c1 - 1, tr);
  put(r.r1 - 1, r.c0, bl);
  put(r.r1 - 1, r.c1 - 1, br);
}

// Text of a control without its mnemonic markers.
std::string Label(const std::string& text) {
  std::string out;
  for (char ch : text)
    if (ch != '~') out += ch;
  return out;
}

// Lays text into a cell rectangle as WinDrawText would, line after line when
// breaking at words.
void DrawTextCells(Grid& g, const CellRect& area, const CellRect& clip, const std::string& text,
                   ULONG flags, uint8_t attr) {
  int cols = area.c1 - area.c0;
  int rows = area.r1 - area.r0;
  if (cols <= 0 || rows <= 0) return;
  struct Line {
    LONG start, shown;
  };
  std::vector<Line> lines;
  LONG pos = 0, n = static_cast<LONG>(text.size());
  do {
    LONG shown = 0;
    LONG used = FitChars(text.data() + pos, n - pos, cols, (flags & DT_WORDBREAK) != 0, &shown);
    lines.push_back({pos, std::min<LONG>(shown, cols)});
    if (used <= 0) break;
    pos += used;
  } while ((flags & DT_WORDBREAK) && pos < n && static_cast<int>(lines.size()) < rows);
  int total = static_cast<int>(lines.size());
  int row = area.r0;
  if (flags & DT_VCENTER)
    row = area.r0 + (rows - total) / 2;
  else if (flags & DT_BOTTOM)
    row = area.r1 - total;
  for (const Line& l : lines) {
    int col = area.c0;
    if (flags & DT_CENTER)
      col = area.c0 + (cols - static_cast<int>(l.shown)) / 2;
    else if (flags & DT_RIGHT)
      col = area.c1 - static_cast<int>(l.shown);
    PutText(g, clip, row++, col, text.data() + l.start, l.shown, attr);
  }
}

void DrawWindow(Grid& g, const Window* w, LONG ox, LONG oy, const CellRect& parentClip) {
  State& s = S();
  LONG ax = ox + w->x, ay = oy + w->y;
  CellRect r = CellsOf(ax, ay, w->cx, w->cy);
  CellRect clip = r.Clip(parentClip);
  if (clip.Empty()) return;
  switch (w->kind) {
    case Kind::kFrame: {
      Fill(g, clip, ' ', kWindowAttr);
      bool dbl = (w->style & FS_DLGBORDER) || (w->createFlags & FCF_DLGBORDER);
      bool single = (w->style & (FS_BORDER | FS_SIZEBORDER)) || (w->createFlags & FCF_BORDER);
      if (dbl || single) Box(g, r, clip, dbl, kWindowAttr);
      if ((w->createFlags & FCF_TITLEBAR) && !w->text.empty()) {
        std::string title = " " + w->text + " ";
        int cols = r.c1 - r.c0 - 2;
        if (static_cast<int>(title.size()) > cols) title.resize(std::max(cols, 0));
        int col = r.c0 + 1 + (cols - static_cast<int>(title.size())) / 2;
        PutText(g, clip, r.r0, col, title.data(), static_cast<LONG>(title.size()), kWindowAttr);
      }
      break;
    }
    case Kind::kStatic: {
      ULONG type = w->style & 0x7f;
      if (type == SS_TEXT) {
        DrawTextCells(g, r, clip, Label(w->text), w->style & 0xffff & ~0x7fu, kWindowAttr);
      } else if (type == SS_ICON && w->hasIcon) {
        int row = (r.r0 + r.r1) / 2;
        if (clip.Has(row, r.c0)) g.Put(row, r.c0, kIconChar, kWindowAttr);
      } else if (type == SS_GROUPBOX) {
        Box(g, r, clip, false, kWindowAttr);
        std::string t = Label(w->text);
        PutText(g, clip, r.r0, r.c0 + 1, t.data(), static_cast<LONG>(t.size()), kWindowAttr);
      }
      break;
    }
    case Kind::kButton: {
      std::string t = "[ " + Label(w->text) + " ]";
      uint8_t attr = s.focus == w->hwnd        ? kFocusAttr
                     : (w->style & BS_DEFAULT) ? kDefaultAttr
                                               : kWindowAttr;
      CellRect line{(r.r0 + r.r1 - 1) / 2, r.c0, (r.r0 + r.r1 - 1) / 2 + 1, r.c1};
      DrawTextCells(g, line, clip, t, DT_CENTER, attr);
      break;
    }
    case Kind::kEntry: {
      int row = (r.r0 + r.r1 - 1) / 2;
      CellRect line{row, r.c0, row + 1, r.c1};
      Fill(g, line.Clip(clip), ' ', kEntryAttr);
      PutText(g, clip, row, r.c0, w->text.data(), static_cast<LONG>(w->text.size()), kEntryAttr);
      break;
    }
    case Kind::kUser:
      break;
  }
  for (HWND c : w->children) {
    const Window* child = Find(c);
    if (child && (child->style & WS_VISIBLE) && !child->destroying)
      DrawWindow(g, child, ax, ay, clip);
  }
}

// Writes the cells of the composed grid that differ from the terminal's grid.
void Show(const Grid& g) {
  std::vector<uint8_t> row(static_cast<size_t>(g.cols * 2));
  for (int r = 0; r < g.rows; ++r) {
    term::GetRow(r, 0, row.data(), g.cols);
    const uint8_t* have = row.data();
    const uint8_t* want = g.cells.data() + r * g.cols * 2;
    int c = 0;
    while (c < g.cols) {
      if (std::memcmp(have + 2 * c, want + 2 * c, 2) == 0) {
        ++c;
        continue;
      }
      int end = c + 1;
      while (end < g.cols && std::memcmp(have + 2 * end, want + 2 * end, 2) != 0) ++end;
      term::PutRow(r, c, want + 2 * c, end - c);
      c = end;
    }
  }
}

// The saved screen at the desktop's size: cells beyond what was saved are blank.
Grid BaseGrid() {
  Grid g(g_rows, g_cols);
  for (size_t i = 0; i < g.cells.size(); i += 2) {
    g.cells[i] = ' ';
    g.cells[i + 1] = 0x07;
  }
  for (int r = 0; r < std::min(g_rows, g_baseRows); ++r)
    std::memcpy(&g.cells[static_cast<size_t>(r * g_cols * 2)], &g_base[static_cast<size_t>(r * g_baseCols * 2)],
                static_cast<size_t>(std::min(g_cols, g_baseCols) * 2));
  return g;
}

// A one-line note in the desktop's last row.
void Note(Grid& g, const std::string& text) {
  int row = g.rows - 1;
  for (int c = 0; c < g.cols; ++c)
    g.Put(row, c, c < static_cast<int>(text.size()) ? static_cast<uint8_t>(text[static_cast<size_t>(c)]) : ' ', 0x4F);
}

}  // namespace

LONG FitChars(const char* p, LONG n, LONG maxChars, bool wordBreak, LONG* shown) {
  if (n <= 0) {
    *shown = 0;
    return 0;
  }
  if (!wordBreak) {
    *shown = n;
    return n;
  }
  if (maxChars < 0) maxChars = 0;
  LONG lineEnd = 0;
  while (lineEnd < n && p[lineEnd] != '\r' && p[lineEnd] != '\n') ++lineEnd;
  if (lineEnd <= maxChars) {
    *shown = lineEnd;
    LONG used = lineEnd;
    if (used < n && p[used] == '\r') ++used;
    if (used < n && p[used] == '\n') ++used;
    return used;
  }
  // The line is too long: break at the last blank that still lets the words before
  // it fit; a blank right after the last fitting character counts.
  LONG brk = -1;
  for (LONG i = 0; i <= maxChars; ++i)
    if (p[i] == ' ') brk = i;
  if (brk < 0) {
    *shown = maxChars;  // one word longer than the line: cut inside it
    return maxChars;
  }
  LONG end = brk;
  while (end > 0 && p[end - 1] == ' ') --end;
  *shown = end;
  LONG used = brk;
  while (used < lineEnd && p[used] == ' ') ++used;
  return used;
}

void PushOverlay(Overlay* o) {
  g_overlays.push_back(o);
  Repaint();
}

void PopOverlay(Overlay* o) {
  g_overlays.erase(std::remove(g_overlays.begin(), g_overlays.end(), o), g_overlays.end());
  Repaint();
}

LONG DesktopCx() {
  int rows, cols;
  term::Size(&rows, &cols);
  return cols * kCellCx;
}

LONG DesktopCy() {
  int rows, cols;
  term::Size(&rows, &cols);
  return rows * kCellCy;
}

// Recomposes the screen; with resized, everything is drawn anew as well.
static void Compose(bool resized);

void Repaint() {
  if (!term::Available()) return;
  // After a resize the terminal shows what it chose: everything is drawn anew.
  Compose(term::TakeResize());
}

void RepaintIfResized() {
  if (!term::Available() || !term::TakeResize()) return;
  std::lock_guard<std::mutex> lk(S().lock);
  Compose(true);
}

static void Compose(bool resized) {
  TakeDesktopSize();
  // A foreground session of ours has the screen; what we draw would land on
  // what it shows.
  if (os2::ScreenWithForegroundSession()) return;
  State& s = S();
  bool any = !g_overlays.empty();
  for (HWND h : s.topLevel) {
    const Window* w = Find(h);
    if (w && (w->style & WS_VISIBLE) && !w->destroying) any = true;
  }
  if (os2::ScreenBackFromSession()) {
    // The session's end has left the full screen, and our record of the
    // cells is not what the terminal shows. Nothing to show: leave the user's
    // screen alone. Else enter the full screen anew from a blank one.
    g_haveBase = false;
    if (!any) return;
    os2::TakeScreenBack();
    term::LeaveScreen();
    term::Clear(0x07);
  }
  if (!any) {
    if (g_haveBase) {
      Show(BaseGrid());
      g_haveBase = false;
      if (resized) term::Redraw();
    }
    return;
  }
  if (!g_haveBase) {
    g_baseRows = g_rows;
    g_baseCols = g_cols;
    g_base.resize(static_cast<size_t>(g_rows * g_cols * 2));
    for (int r = 0; r < g_rows; ++r) term::GetRow(r, 0, &g_base[static_cast<size_t>(r * g_cols * 2)], g_cols);
    g_haveBase = true;
  }
  Grid g = BaseGrid();
  const CellRect whole{0, 0, g_rows, g_cols};
  std::string note;
  for (HWND h : s.topLevel) {
    const Window* w = Find(h);
    if (!w || !(w->style & WS_VISIBLE) || w->destroying) continue;
    LONG dx, dy;
    FitOnDesktop(w, &dx, &dy);
    DrawWindow(g, w, dx, dy, whole);
    CellRect r = CellsOf(w->x, w->y, w->cx, w->cy);
    if (r.r1 - r.r0 > g_rows || r.c1 - r.c0 > g_cols)
      note = "Terminal too small for " + std::to_string(r.c1 - r.c0) + "x" + std::to_string(r.r1 - r.r0);
  }
  for (Overlay* o : g_overlays) {
    // Message boxes are laid out to fit the desktop, and centred on it.
    o->row0 = std::max(0, (g_rows - o->rows) / 2);
    o->col0 = std::max(0, (g_cols - o->cols) / 2);
    for (int r = 0; r < o->rows; ++r)
      for (int c = 0; c < o->cols; ++c)
        g.Put(o->row0 + r, o->col0 + c, o->cells[(r * o->cols + c) * 2],
              o->cells[(r * o->cols + c) * 2 + 1]);
  }
  if (!note.empty()) Note(g, note);
  Show(g);
  if (resized) term::Redraw();
}

// Absolute position of a window's lower left corner, in screen pixels, where it
// is shown (its top-level window moved into the desktop).
static bool Origin(HWND hwnd, LONG* x, LONG* y, bool* visible) {
  *x = *y = 0;
  *visible = true;
  if (hwnd == HWND_DESKTOP) return true;
  for (const Window* w = Find(hwnd); w; w = w->parent ? Find(w->parent) : nullptr) {
    *x += w->x;
    *y += w->y;
    if (!(w->style & WS_VISIBLE) || w->destroying) *visible = false;
    if (!w->parent) {
      LONG dx, dy;
      FitOnDesktop(w, &dx, &dy);
      *x += dx;
      *y += dy;
    }
  }
  return Find(hwnd) != nullptr;
}

}  // namespace os2::pm

using namespace os2::pm;

HPS WinGetPS(HWND hwnd) {
  PM_FAULT_POINT("WinGetPS", NULLHANDLE);
  State& s = S();
  std::lock_guard<std::mutex> lk(s.lock);
  if (hwnd != HWND_DESKTOP && !Find(hwnd)) {
    SetError(PMERR_INVALID_HWND);
    return NULLHANDLE;
  }
  HPS hps = s.nextPs++;
  s.ps[hps] = hwnd;
  return hps;
}

BOOL WinReleasePS(HPS hps) {
  PM_FAULT_POINT("WinReleasePS", FALSE);
  State& s = S();
  std::lock_guard<std::mutex> lk(s.lock);
  if (!s.ps.erase(hps)) {
    SetError(PMERR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

LONG WinDrawText(HPS hps, LONG cchText, PCCH lpchText, PRECTL prcl, LONG clrFore, LONG clrBack,
                 ULONG flCmd) {
  PM_FAULT_POINT("WinDrawText", 0);
  State& s = S();
  std::lock_guard<std::mutex> lk(s.lock);
  auto it = s.ps.find(hps);
  if (it == s.ps.end() || !prcl || (!lpchText && cchText != 0)) {
    SetError(PMERR_INVALID_PARAMETER);
    return 0;
  }
  LONG n = cchText < 0 ? static_cast<LONG>(std::strlen(lpchText)) : cchText;
  LONG width = prcl->xRight - prcl->xLeft;
  LONG shown = 0;
  LONG used = FitChars(lpchText, n, width / kCellCx, (flCmd & DT_WORDBREAK) != 0, &shown);
  LONG cx = shown * kCellCx;
  RECTL box;
  box.xLeft = prcl->xLeft;
  if (flCmd & DT_CENTER)
    box.xLeft = prcl->xLeft + (width - cx) / 2;
  else if (flCmd & DT_RIGHT)
    box.xLeft = prcl->xRight - cx;
  box.xRight = box.xLeft + cx;
  box.yTop = prcl->yTop;
  if (flCmd & DT_VCENTER)
    box.yTop = prcl->yBottom + (prcl->yTop - prcl->yBottom + kCellCy) / 2;
  else if (flCmd & DT_BOTTOM)
    box.yTop = prcl->yBottom + kCellCy;
  box.yBottom = box.yTop - kCellCy;
  if (flCmd & DT_QUERYEXTENT) {
    *prcl = box;
    return used;
  }
  LONG ox, oy;
  bool visible;
  if (os2::term::Available()) TakeDesktopSize();
  if (os2::term::Available() && Origin(it->second, &ox, &oy, &visible) && visible && shown > 0) {
    CellRect cells = CellsOf(ox + box.xLeft, oy + box.yBottom, cx, kCellCy);
    std::vector<uint8_t> line;
    for (LONG i = 0; i < shown && cells.c0 + i < g_cols; ++i) {
      line.push_back(static_cast<uint8_t>(lpchText[i]));
      line.push_back(kWindowAttr);
    }
    if (cells.r0 >= 0 && cells.r0 < g_rows && !line.empty())
      os2::term::PutRow(cells.r0, cells.c0, line.data(), static_cast<int>(line.size() / 2));
  }
  return used;
}

BOOL WinAlarm(HWND hwndDesktop, ULONG rgfType) {
  PM_FAULT_POINT("WinAlarm", FALSE);
  if (rgfType > WA_ERROR) {
    SetError(PMERR_INVALID_PARAMETER);
    return FALSE;
  }
  os2::term::Bell();
  return TRUE;
}
