// Message boxes. With a terminal the box is drawn over the windows and keeps the
// calling thread's messages flowing (timers, posted and sent messages) while it
// waits for Enter or Escape; headless it writes its caption and text to standard
// error and answers with its default button.
#include "pm/pmint.h"

#include "internal/terminal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace os2::pm {
namespace {

// Shows a box of character cells as an overlay and runs a modal key loop on it. WinMessageBox
// takes the buttons from ButtonsOf, sizes the box with Lay, fills the cells with Draw and pushes
// the overlay; then it alternates between draining the thread's queue and a short wait for a key.
// The overlay is a local variable handed over by pointer, so it must be popped before the function
// returns. Once pushed, its cells are changed only under S().lock.
struct Button {
  const char* label;
  ULONG id;
};

// Three buttons plus Help is the largest set. ButtonsOf does not check the bound, so its out array
// must hold this many.
constexpr int kMaxButtons = 4;

// The buttons of each MB_ button style, left to right.
int ButtonsOf(ULONG style, Button* out) {
  static constexpr Button kOk{"OK", MBID_OK}, kCancel{"Cancel", MBID_CANCEL},
      kRetry{"Retry", MBID_RETRY}, kAbort{"Abort", MBID_ABORT}, kIgnore{"Ignore", MBID_IGNORE},
      kYes{"Yes", MBID_YES}, kNo{"No", MBID_NO}, kEnter{"Enter", MBID_ENTER},
      kHelp{"Help", MBID_HELP};
  int n = 0;
  auto add = [&](const Button& b) { out[n++] = b; };
  switch (style & 0xf) {
    case MB_OK: add(kOk); break;
    case MB_OKCANCEL: add(kOk); add(kCancel); break;
    case MB_RETRYCANCEL: add(kRetry); add(kCancel); break;
    case MB_ABORTRETRYIGNORE: add(kAbort); add(kRetry); add(kIgnore); break;
    case MB_YESNO: add(kYes); add(kNo); break;
    case MB_YESNOCANCEL: add(kYes); add(kNo); add(kCancel); break;
    case MB_CANCEL: add(kCancel); break;
    case MB_ENTER: add(kEnter); break;
    case MB_ENTERCANCEL: add(kEnter); add(kCancel); break;
    // An unknown style gives 0 before Help can be added; WinMessageBox turns that into
    // PMERR_INVALID_FLAG.
    default: return 0;
  }
  if (style & MB_HELP) add(kHelp);
  return n;
}

constexpr uint8_t kBoxAttr = 0x70;
constexpr uint8_t kSelectedAttr = 0x1F;
// Limits the text only; a long caption or button row can still make the box wider.
constexpr int kMaxTextCols = 60;

// inner is the width inside frame and margins: the box is inner + 4 columns wide and has 5 rows
// more than there are lines.
struct Layout {
  std::vector<std::string> lines;
  int inner = 0;
};

// Laid out to fit the desktop (rows x cols cells): the text broken to its
// width, as many lines as leave room for the frame, the caption and the buttons.
Layout Lay(const std::string& text, const std::string& caption, int buttonCols, int rows,
           int cols) {
  Layout l;
  LONG pos = 0, n = static_cast<LONG>(text.size());
  // The 4 columns are frame and margin on both sides: 80 columns give min(60, 76) = 60, 40 columns
  // give 36.
  int textCols = std::max(1, std::min(kMaxTextCols, cols - 4));
  // On 25 rows at most 19 lines fit, making a box of 24 rows; text beyond that is dropped.
  while (pos < n && static_cast<int>(l.lines.size()) < std::max(1, rows - 6)) {
    LONG shown = 0;
    // The two counts are kept apart: shown characters are stored, used ones move pos on.
    LONG used = FitChars(text.data() + pos, n - pos, textCols, true, &shown);
    l.lines.push_back(text.substr(static_cast<size_t>(pos), static_cast<size_t>(shown)));
    // Without progress the loop would not end.
    if (used <= 0) break;
    pos += used;
  }
  // Empty text still gets one blank line, so the box has at least 6 rows.
  if (l.lines.empty()) l.lines.emplace_back();
  // The 2 are the blanks Draw puts round the caption.
  l.inner = std::max<int>(buttonCols, static_cast<int>(caption.size()) + 2);
  for (const std::string& s : l.lines) l.inner = std::max<int>(l.inner, static_cast<int>(s.size()));
  l.inner = std::max(1, std::min(l.inner, cols - 4));
  return l;
}

// Repaints every cell, so calling it again with another selection also removes the old highlight.
// Positions are relative to the box.
void Draw(Overlay& o, const Layout& l, const std::string& caption, const Button* b, int nb,
          int selected) {
  auto put = [&](int r, int c, uint8_t ch, uint8_t attr) {
    // Clipping here lets callers pass text that is too wide or starts left of the box.
    if (r < 0 || r >= o.rows || c < 0 || c >= o.cols) return;
    // Two bytes a cell, row by row: in a box 20 columns wide, row 1, column 3 is at (20 + 3) * 2 =
    // 46, its attribute at 47.
    o.cells[(r * o.cols + c) * 2] = ch;
    o.cells[(r * o.cols + c) * 2 + 1] = attr;
  };
  auto text = [&](int r, int c, const std::string& s, uint8_t attr) {
    for (size_t i = 0; i < s.size(); ++i) put(r, c + static_cast<int>(i), static_cast<uint8_t>(s[i]), attr);
  };
  for (int r = 0; r < o.rows; ++r)
    for (int c = 0; c < o.cols; ++c) put(r, c, ' ', kBoxAttr);
  for (int c = 1; c < o.cols - 1; ++c) {
    put(0, c, 0xCD, kBoxAttr);
    put(o.rows - 1, c, 0xCD, kBoxAttr);
  }
  for (int r = 1; r < o.rows - 1; ++r) {
    put(r, 0, 0xBA, kBoxAttr);
    put(r, o.cols - 1, 0xBA, kBoxAttr);
  }
  put(0, 0, 0xC9, kBoxAttr);
  put(0, o.cols - 1, 0xBB, kBoxAttr);
  put(o.rows - 1, 0, 0xC8, kBoxAttr);
  put(o.rows - 1, o.cols - 1, 0xBC, kBoxAttr);
  std::string title = " " + caption + " ";
  // Cut so that the frame's corners stay.
  if (static_cast<int>(title.size()) > o.cols - 2) title.resize(static_cast<size_t>(o.cols - 2));
  text(0, (o.cols - static_cast<int>(title.size())) / 2, title, kBoxAttr);
  for (size_t i = 0; i < l.lines.size(); ++i) text(2 + static_cast<int>(i), 2, l.lines[i], kBoxAttr);
  int width = 0;
  // Brackets and their blanks add 4 to a label, with 2 between buttons: OK and Cancel take 6 + 10
  // + 2 = 18.
  for (int i = 0; i < nb; ++i) width += static_cast<int>(std::strlen(b[i].label)) + 4 + (i ? 2 : 0);
  int col = (o.cols - width) / 2;
  for (int i = 0; i < nb; ++i) {
    std::string label = std::string("[ ") + b[i].label + " ]";
    text(o.rows - 2, col, label, i == selected ? kSelectedAttr : kBoxAttr);
    col += static_cast<int>(label.size()) + 2;
  }
}

}  // namespace
}  // namespace os2::pm

using namespace os2::pm;

ULONG WinMessageBox(HWND hwndParent, HWND hwndOwner, PCSZ pszText, PCSZ pszCaption, ULONG idWindow,
                    ULONG flStyle) {
  PM_FAULT_POINT("WinMessageBox", MBID_ERROR);
  Button buttons[kMaxButtons];
  int nb = ButtonsOf(flStyle, buttons);
  if (nb == 0) {
    SetError(PMERR_INVALID_FLAG);
    return MBID_ERROR;
  }
  // Bits 8 to 11 hold the default button's index: 0x100 picks the second. Too large an index is
  // held to the last button.
  int selected = std::min<int>(static_cast<int>((flStyle >> 8) & 0xf), nb - 1);
  // Help never answers the box, so it cannot be the default, which the headless path returns
  // directly.
  if (buttons[selected].id == MBID_HELP) selected = 0;
  // Without a caption the box says what the platform's does.
  std::string caption = pszCaption ? pszCaption : "Error";
  std::string text = pszText ? pszText : "";

  if (!os2::term::Available()) {
    std::fprintf(stderr, "%s\n%s\n", caption.c_str(), text.c_str());
    std::fflush(stderr);
    return buttons[selected].id;
  }

  int buttonCols = 0;
  // Counts a gap after every button, so OK and Cancel reserve 20 columns where Draw needs 18.
  for (int i = 0; i < nb; ++i) buttonCols += static_cast<int>(std::strlen(buttons[i].label)) + 6;
  int rows, cols;
  os2::term::Size(&rows, &cols);
  Layout l = Lay(text, caption, buttonCols, rows, cols);
  Overlay o;
  o.rows = static_cast<int>(l.lines.size()) + 5;
  o.cols = l.inner + 4;
  o.row0 = o.col0 = 0;  // centred on the desktop as it is drawn
  o.cells.assign(static_cast<size_t>(o.rows * o.cols * 2), 0);
  Draw(o, l, caption, buttons, nb, selected);
  {
    std::lock_guard<std::mutex> lk(S().lock);
    ++S().boxes;
    PushOverlay(&o);
  }
  Queue* q = ThreadQueue();
  bool quit = false;
  QMSG quitMsg{};
  int cancel = -1;
  for (int i = 0; i < nb; ++i)
    if (buttons[i].id == MBID_CANCEL) cancel = i;
  ULONG answer = 0;
  // 0 means no answer yet, so the button ids must be nonzero.
  while (!answer) {
    // A thread without a queue only waits for keys.
    if (q) {
      QMSG m;
      while (NextMessage(q, &m, 0, 0, 0, true, false, nullptr, nullptr)) {
        // A quit does not close the box: it is held back while the rest of the queue is served,
        // and posted again at the end.
        if (m.msg == WM_QUIT) {
          quit = true;
          quitMsg = m;
          continue;
        }
        WinDispatchMsg(q->hab, &m);
      }
    }
    // The limit of 25 ms bounds how long the queue goes unserved. A resize can also end the wait
    // with -1, hence the repaint check.
    int key = os2::term::ReadKey(25);
    if (key < 0) {
      RepaintIfResized();
      continue;
    }
    // The second byte of a two-byte key is read without waiting.
    int ext = key == 0 || key == 0xE0 ? os2::term::ReadKey(0) : 0;
    int before = selected;
    if (key == 0x1B) {
      // Escape needs a Cancel button or a single button; a Yes/No box ignores it.
      if (cancel >= 0) answer = MBID_CANCEL;
      else if (nb == 1) answer = buttons[0].id;
    } else if (key == '\r' || key == '\n' || key == ' ') {
      // With Help selected, Enter leaves the box open.
      if (buttons[selected].id != MBID_HELP) answer = buttons[selected].id;
    } else if (key == '\t' || ((key == 0 || key == 0xE0) && ext == 0x4D)) {
      selected = (selected + 1) % nb;
    } else if ((key == 0 || key == 0xE0) && (ext == 0x4B || ext == 0x0F)) {
      // Adding nb - 1 steps left and wraps: of 3 buttons, 0 goes to (0 + 2) % 3 = 2.
      selected = (selected + nb - 1) % nb;
    }
    if (selected != before) {
      // Other threads may be recomposing the screen from these cells.
      std::lock_guard<std::mutex> lk(S().lock);
      Draw(o, l, caption, buttons, nb, selected);
      Repaint();
    }
  }
  {
    std::lock_guard<std::mutex> lk(S().lock);
    --S().boxes;
    PopOverlay(&o);
  }
  // Posted only after the loop, which would otherwise fetch it again.
  if (quit && q) WinPostQueueMsg(q->hmq, WM_QUIT, quitMsg.mp1, quitMsg.mp2);
  return answer;
}
