// Windows: creation and destruction, the parent and owner tree, position and z-order,
// visibility, texts, window words, subclassing, focus.
#include "pm/pmint.h"

#include <algorithm>
#include <cstring>

namespace os2::pm {

// Takes no lock itself, so the caller must hold S().lock for as long as it uses the returned
// pointer. The window belongs to the map and is freed once DestroyHere erases it.
Window* Find(HWND hwnd) {
  auto it = S().windows.find(hwnd);
  return it == S().windows.end() ? nullptr : it->second.get();
}

// Class atoms are small numbers dressed as pointers: the low 16 bits are free and the rest must
// equal 0xffff0000. 0xffff0003 passes; the address of an ordinary string normally does not.
bool IsClassAtom(PCSZ name) {
  return (reinterpret_cast<uintptr_t>(name) & ~uintptr_t{0xffff}) == 0xffff0000u;
}

// Compares pointer values, not characters, so only the WC_ constants match. An atom outside these
// four yields kUser, which WinCreateWindow uses to reject it.
Kind KindOfClass(PCSZ name) {
  if (name == WC_FRAME) return Kind::kFrame;
  if (name == WC_STATIC) return Kind::kStatic;
  if (name == WC_BUTTON) return Kind::kButton;
  if (name == WC_ENTRYFIELD) return Kind::kEntry;
  return Kind::kUser;
}

// Copies the procedure under the lock and calls it after release. The mutex is not recursive, so a
// procedure that calls back into a Win function would deadlock if the lock were still held. A
// window that is gone answers null, the same as a zero result.
MRESULT CallProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  PFNWP proc;
  {
    std::lock_guard<std::mutex> lk(S().lock);
    Window* w = Find(hwnd);
    if (!w || !w->proc) return nullptr;
    proc = w->proc;
  }
  return proc(hwnd, msg, mp1, mp2);
}

namespace {

// The vector runs from bottom to top of the z-order: front() is the lowest window, back() the
// highest. Parent 0 means the window lives in topLevel. Call with the lock held.
std::vector<HWND>& Siblings(Window* w) {
  if (w->parent) return Find(w->parent)->children;
  return S().topLevel;
}

// Appends a window before its children, which gives DestroyHere its order of notification. Each
// handle in a children list must still be in the map, as the result of Find is used unchecked.
void Subtree(HWND hwnd, std::vector<HWND>& out) {
  out.push_back(hwnd);
  for (HWND c : Find(hwnd)->children) Subtree(c, out);
}

HWND TopLevelOf(HWND hwnd) {
  Window* w = Find(hwnd);
  while (w && w->parent) w = Find(w->parent);
  return w ? w->hwnd : 0;
}

// Resolves the handle of a call that also accepts HWND_DESKTOP; desktop = true then.
Window* Target(HWND hwnd, bool* desktop = nullptr) {
  // With a desktop pointer, null plus true means the desktop and sets no error, so callers fail
  // only on "!w && !desktop". Without one, HWND_DESKTOP is looked up like any other handle.
  if (desktop) *desktop = hwnd == HWND_DESKTOP;
  if (hwnd == HWND_DESKTOP && desktop) return nullptr;
  Window* w = Find(hwnd);
  if (!w) SetError(PMERR_INVALID_HWND);
  return w;
}

}  // namespace

// Works in three steps: mark the subtree under the lock, send WM_DESTROY unlocked, then lock again
// and remove each trace of it. Must be entered without the lock.
void DestroyHere(HWND hwnd) {
  State& s = S();
  std::vector<HWND> doomed;
  {
    std::lock_guard<std::mutex> lk(s.lock);
    Window* w = Find(hwnd);
    // The mark makes a nested call for the same window, say from its own WM_DESTROY handler,
    // return at once instead of starting over.
    if (!w || w->destroying) return;
    Subtree(hwnd, doomed);
    for (HWND h : doomed) Find(h)->destroying = true;
  }
  // The window hears of it first, then its descendants, while all still exist.
  for (HWND h : doomed) CallProc(h, WM_DESTROY, MPVOID, MPVOID);
  std::lock_guard<std::mutex> lk(s.lock);
  // Looked up again because the lock was released while the procedures ran.
  Window* w = Find(hwnd);
  auto& sib = Siblings(w);
  sib.erase(std::remove(sib.begin(), sib.end(), hwnd), sib.end());
  // Copied now, since erasing the windows below frees w.
  HWND owner = w->owner;
  for (HWND h : doomed) {
    for (auto& [hmq, q] : s.queues) {
      auto& ts = q->timers;
      ts.erase(std::remove_if(ts.begin(), ts.end(), [h](const Timer& t) { return t.hwnd == h; }),
               ts.end());
      // A modal loop waiting for this dialog must look again.
      q->wake.notify_all();
    }
    // Drops the presentation spaces tied to this window; erase returns the next valid iterator, so
    // the loop advances only when nothing was removed.
    for (auto it = s.ps.begin(); it != s.ps.end();)
      it = it->second == h ? s.ps.erase(it) : std::next(it);
    if (s.focus == h) s.focus = 0;
    if (s.active == h) s.active = 0;
  }
  for (HWND h : doomed) s.windows.erase(h);
  // The focus goes back to the owner, as when a dialog ends.
  if (!s.focus && Find(owner)) {
    // An owner that was itself in the subtree has just been erased, so Find fails for it and focus
    // stays empty.
    s.focus = owner;
    s.active = TopLevelOf(owner);
  }
  Repaint();
}

}  // namespace os2::pm

using namespace os2::pm;

BOOL WinRegisterClass(HAB hab, PCSZ pszClassName, PFNWP pfnWndProc, ULONG flStyle,
                      ULONG cbWindowData) {
  PM_FAULT_POINT("WinRegisterClass", FALSE);
  // The atom test must come before the first character is read, because an atom is no readable
  // address.
  if (!pszClassName || IsClassAtom(pszClassName) || !*pszClassName || !pfnWndProc) {
    SetError(PMERR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lk(S().lock);
  // Registering a name again replaces the entry. Existing windows keep the procedure they copied
  // at creation.
  S().classes[pszClassName] = State::Class{pfnWndProc, flStyle};
  return TRUE;
}

// Builds and links the window under the lock, then sends WM_CREATE with the lock released. By then
// the handle is in the map, so the procedure can already use it in other calls.
HWND WinCreateWindow(HWND hwndParent, PCSZ pszClass, PCSZ pszName, ULONG flStyle, LONG x, LONG y,
                     LONG cx, LONG cy, HWND hwndOwner, HWND hwndInsertBehind, ULONG id,
                     PVOID pCtlData, PVOID pPresParams) {
  PM_FAULT_POINT("WinCreateWindow", NULLHANDLE);
  State& s = S();
  HWND hwnd;
  bool user;
  {
    std::lock_guard<std::mutex> lk(s.lock);
    Queue* q = ThreadQueue();
    if (!q) {
      SetError(PMERR_NO_MSG_QUEUE);
      return NULLHANDLE;
    }
    if (!pszClass) {
      SetError(PMERR_INVALID_PARAMETER);
      return NULLHANDLE;
    }
    // Desktop and object parents both become 0, which puts the window in topLevel.
    HWND parent = hwndParent == HWND_DESKTOP || hwndParent == HWND_OBJECT ? 0 : hwndParent;
    if (parent && !Find(parent)) {
      SetError(PMERR_INVALID_HWND);
      return NULLHANDLE;
    }
    auto w = std::make_unique<Window>();
    if (IsClassAtom(pszClass)) {
      w->kind = KindOfClass(pszClass);
      if (w->kind == Kind::kUser) {
        SetError(PMERR_INVALID_PARAMETER);
        return NULLHANDLE;
      }
      w->proc = ProcOfKind(w->kind);
    } else {
      auto it = s.classes.find(pszClass);
      if (it == s.classes.end()) {
        SetError(PMERR_INVALID_PARAMETER);
        return NULLHANDLE;
      }
      w->className = pszClass;
      w->proc = it->second.proc;
      // Only the high half of the class style is inherited, and without WS_VISIBLE: a window
      // starts visible only if the caller asked for it.
      flStyle |= it->second.style & 0xffff0000u & ~WS_VISIBLE;
    }
    hwnd = s.nextHandle++;
    w->hwnd = hwnd;
    w->style = flStyle;
    w->id = id;
    w->text = pszName ? pszName : "";
    w->x = x;
    w->y = y;
    w->cx = cx;
    w->cy = cy;
    w->parent = parent;
    w->owner = hwndOwner == HWND_DESKTOP || hwndOwner == HWND_OBJECT ? 0 : hwndOwner;
    // An unknown owner is dropped silently, whereas an unknown parent fails the call.
    if (w->owner && !Find(w->owner)) w->owner = 0;
    w->queue = q;
    // Read before the move below empties w. Only kUser windows get WM_CREATE here.
    user = w->kind == Kind::kUser;
    auto& sib = parent ? Find(parent)->children : s.topLevel;
    // With siblings {5, 7} and new window 9, HWND_BOTTOM gives {9, 5, 7}; any other value gives
    // {5, 7, 9}.
    if (hwndInsertBehind == HWND_BOTTOM)
      sib.insert(sib.begin(), hwnd);
    else
      sib.push_back(hwnd);
    s.windows.emplace(hwnd, std::move(w));
  }
  if (user && CallProc(hwnd, WM_CREATE, MPFROMP(pCtlData), MPVOID)) {
    // A window procedure that answers TRUE to WM_CREATE refuses its creation.
    DestroyHere(hwnd);
    // Set after the destruction, so that this is the code left behind, not one set by calls made
    // during WM_DESTROY.
    SetError(PMERR_INVALID_PARAMETER);
    return NULLHANDLE;
  }
  std::lock_guard<std::mutex> lk(s.lock);
  if (flStyle & WS_VISIBLE) Repaint();
  return hwnd;
}

BOOL WinIsWindow(HAB hab, HWND hwnd) {
  PM_FAULT_POINT("WinIsWindow", FALSE);
  std::lock_guard<std::mutex> lk(S().lock);
  Window* w = Find(hwnd);
  // A window counts as gone from the moment it is marked, even while its WM_DESTROY is still
  // running.
  return w && !w->destroying;
}

BOOL WinIsWindowVisible(HWND hwnd) {
  PM_FAULT_POINT("WinIsWindowVisible", FALSE);
  std::lock_guard<std::mutex> lk(S().lock);
  // One hidden ancestor hides the window, whatever its own style says.
  for (Window* w = Find(hwnd); w; w = w->parent ? Find(w->parent) : nullptr)
    if (!(w->style & WS_VISIBLE)) return FALSE;
  // An unknown handle skips the loop and ends here as FALSE, with no error set.
  return Find(hwnd) != nullptr;
}

BOOL WinShowWindow(HWND hwnd, BOOL fShow) {
  PM_FAULT_POINT("WinShowWindow", FALSE);
  std::lock_guard<std::mutex> lk(S().lock);
  Window* w = Target(hwnd);
  if (!w) return FALSE;
  ULONG before = w->style;
  w->style = fShow ? (w->style | WS_VISIBLE) : (w->style & ~WS_VISIBLE);
  if (before != w->style) Repaint();
  return TRUE;
}

HWND WinQueryWindow(HWND hwnd, LONG cmd) {
  PM_FAULT_POINT("WinQueryWindow", NULLHANDLE);
  State& s = S();
  std::lock_guard<std::mutex> lk(s.lock);
  bool desktop;
  Window* w = Target(hwnd, &desktop);
  if (!w && !desktop) return NULLHANDLE;
  const std::vector<HWND>& kids = desktop ? s.topLevel : w->children;
  switch (cmd) {
    case QW_PARENT:
      // A stored parent of 0 is reported as HWND_DESKTOP.
      return desktop ? NULLHANDLE : (w->parent ? w->parent : HWND_DESKTOP);
    case QW_OWNER:
      return desktop ? NULLHANDLE : w->owner;
    case QW_TOP:
      return kids.empty() ? NULLHANDLE : kids.back();
    case QW_BOTTOM:
      return kids.empty() ? NULLHANDLE : kids.front();
    case QW_NEXT:
    case QW_PREV: {
      if (desktop) return NULLHANDLE;
      const auto& sib = w->parent ? Find(w->parent)->children : s.topLevel;
      // With siblings {4, 5, 6}, bottom to top, QW_NEXT of 5 is 4 and QW_PREV is 6. At either end
      // the answer is NULLHANDLE without an error.
      auto it = std::find(sib.begin(), sib.end(), hwnd);
      // QW_NEXT is the next window below in the z-order.
      if (cmd == QW_NEXT) return it == sib.begin() ? NULLHANDLE : *(it - 1);
      return it + 1 == sib.end() ? NULLHANDLE : *(it + 1);
    }
  }
  SetError(PMERR_INVALID_PARAMETER);
  return NULLHANDLE;
}

HWND WinWindowFromID(HWND hwndParent, ULONG id) {
  PM_FAULT_POINT("WinWindowFromID", NULLHANDLE);
  State& s = S();
  std::lock_guard<std::mutex> lk(s.lock);
  bool desktop;
  Window* w = Target(hwndParent, &desktop);
  if (!w && !desktop) return NULLHANDLE;
  const std::vector<HWND>& kids = desktop ? s.topLevel : w->children;
  // Searches direct children only, from the top down, so among equal ids the topmost window not
  // being destroyed wins.
  for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
    Window* c = Find(*it);
    if (c->id == id && !c->destroying) return *it;
  }
  SetError(PMERR_INVALID_PARAMETER);
  return NULLHANDLE;
}

BOOL WinSetWindowPos(HWND hwnd, HWND hwndInsertBehind, LONG x, LONG y, LONG cx, LONG cy, ULONG fl) {
  PM_FAULT_POINT("WinSetWindowPos", FALSE);
  State& s = S();
  std::lock_guard<std::mutex> lk(s.lock);
  Window* w = Target(hwnd);
  if (!w) return FALSE;
  // Checked before anything changes, so a refused call leaves the window as it was.
  if ((fl & SWP_SHOW) && (fl & SWP_HIDE)) {
    SetError(PMERR_INVALID_FLAG);
    return FALSE;
  }
  if (fl & SWP_MOVE) {
    w->x = x;
    w->y = y;
  }
  if (fl & SWP_SIZE) {
    // Negative sizes become 0.
    w->cx = std::max<LONG>(cx, 0);
    w->cy = std::max<LONG>(cy, 0);
  }
  auto& sib = w->parent ? Find(w->parent)->children : s.topLevel;
  // Moving 3 behind 2 in {1, 2, 3} first erases it, giving {1, 2}, then inserts it before 2: {1,
  // 3, 2}. Erasing first keeps the handle from appearing twice.
  auto raise = [&](HWND behind) {
    sib.erase(std::remove(sib.begin(), sib.end(), hwnd), sib.end());
    if (behind == HWND_TOP) {
      sib.push_back(hwnd);
    } else if (behind == HWND_BOTTOM) {
      sib.insert(sib.begin(), hwnd);
    } else {
      auto it = std::find(sib.begin(), sib.end(), behind);
      sib.insert(it, hwnd);  // behind a window that is no sibling: on top
    }
  };
  if (fl & SWP_ZORDER) raise(hwndInsertBehind);
  if (fl & SWP_SHOW) w->style |= WS_VISIBLE;
  if (fl & SWP_HIDE) w->style &= ~WS_VISIBLE;
  if (fl & SWP_ACTIVATE) {
    HWND top = hwnd;
    // Ends with top as the root of the parent chain; that window becomes active, not a child
    // passed in.
    for (Window* a = w; a; a = a->parent ? Find(a->parent) : nullptr) top = a->hwnd;
    s.active = top;
    Window* f = Find(s.focus);
    bool inside = false;
    for (; f; f = f->parent ? Find(f->parent) : nullptr)
      if (f->hwnd == top) inside = true;
    // Focus already somewhere under the same top-level window is kept. Otherwise it goes to the
    // initial focus window if that exists, else to hwnd.
    if (!inside) s.focus = Find(w->initialFocus) ? w->initialFocus : hwnd;
    // Activation lifts the top-level window to the front unless the caller gave a z-order of its
    // own.
    if (!(fl & SWP_ZORDER)) {
      Window* t = Find(top);
      auto& tsib = t->parent ? Find(t->parent)->children : s.topLevel;
      tsib.erase(std::remove(tsib.begin(), tsib.end(), top), tsib.end());
      tsib.push_back(top);
    }
  }
  if ((fl & SWP_DEACTIVATE) && s.active == hwnd) s.active = 0;
  if (!(fl & SWP_NOREDRAW)) Repaint();
  return TRUE;
}

BOOL WinQueryWindowPos(HWND hwnd, PSWP pswp) {
  PM_FAULT_POINT("WinQueryWindowPos", FALSE);
  if (!pswp) {
    SetError(PMERR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lk(S().lock);
  bool desktop;
  Window* w = Target(hwnd, &desktop);
  if (!w && !desktop) return FALSE;
  std::memset(pswp, 0, sizeof *pswp);
  pswp->hwnd = hwnd;
  if (desktop) {
    pswp->cx = DesktopCx();
    pswp->cy = DesktopCy();
    pswp->fl = SWP_SHOW;
    return TRUE;
  }
  pswp->x = w->x;
  pswp->y = w->y;
  pswp->cx = w->cx;
  pswp->cy = w->cy;
  // Reports the window's own style bit; hidden ancestors count only in WinIsWindowVisible.
  pswp->fl = (w->style & WS_VISIBLE) ? SWP_SHOW : SWP_HIDE;
  return TRUE;
}

BOOL WinQueryWindowRect(HWND hwnd, PRECTL prclDest) {
  PM_FAULT_POINT("WinQueryWindowRect", FALSE);
  if (!prclDest) {
    SetError(PMERR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lk(S().lock);
  bool desktop;
  Window* w = Target(hwnd, &desktop);
  if (!w && !desktop) return FALSE;
  // The rectangle is in the window's own coordinates: a 200 by 100 window gives 0, 0, 200, 100
  // wherever it stands.
  prclDest->xLeft = 0;
  prclDest->yBottom = 0;
  prclDest->xRight = desktop ? DesktopCx() : w->cx;
  prclDest->yTop = desktop ? DesktopCy() : w->cy;
  return TRUE;
}

LONG WinQuerySysValue(HWND hwndDesktop, LONG iSysValue) {
  PM_FAULT_POINT("WinQuerySysValue", 0);
  switch (iSysValue) {
    case SV_CXSCREEN: return DesktopCx();
    case SV_CYSCREEN: return DesktopCy();
  }
  SetError(PMERR_PARAMETER_OUT_OF_RANGE);
  return 0;
}

BOOL WinSetWindowText(HWND hwnd, PCSZ pszText) {
  PM_FAULT_POINT("WinSetWindowText", FALSE);
  std::lock_guard<std::mutex> lk(S().lock);
  Window* w = Target(hwnd);
  if (!w) return FALSE;
  w->text = pszText ? pszText : "";
  Repaint();
  return TRUE;
}

LONG WinQueryWindowText(HWND hwnd, LONG cchBufferMax, PCH pchBuffer) {
  PM_FAULT_POINT("WinQueryWindowText", 0);
  std::lock_guard<std::mutex> lk(S().lock);
  Window* w = Target(hwnd);
  if (!w || !pchBuffer || cchBufferMax <= 0) {
    // For a bad handle Target has already set the error, which must not be overwritten.
    if (w) SetError(PMERR_INVALID_PARAMETER);
    return 0;
  }
  // One byte is kept for the NUL: "hello" with a buffer of 4 yields "hel" and returns 3.
  size_t n = std::min(w->text.size(), static_cast<size_t>(cchBufferMax - 1));
  std::memcpy(pchBuffer, w->text.data(), n);
  pchBuffer[n] = '\0';
  return static_cast<LONG>(n);
}

LONG WinQueryWindowTextLength(HWND hwnd) {
  PM_FAULT_POINT("WinQueryWindowTextLength", 0);
  std::lock_guard<std::mutex> lk(S().lock);
  Window* w = Target(hwnd);
  return w ? static_cast<LONG>(w->text.size()) : 0;
}

BOOL WinSetDlgItemText(HWND hwndDlg, ULONG idItem, PCSZ pszText) {
  PM_FAULT_POINT("WinSetDlgItemText", FALSE);
  // No lock is taken here, as both calls take it themselves.
  HWND item = WinWindowFromID(hwndDlg, idItem);
  return item ? WinSetWindowText(item, pszText) : FALSE;
}

ULONG WinQueryDlgItemText(HWND hwndDlg, ULONG idItem, LONG cchBufferMax, PSZ pchBuffer) {
  PM_FAULT_POINT("WinQueryDlgItemText", 0);
  HWND item = WinWindowFromID(hwndDlg, idItem);
  if (!item) {
    // Leaves an empty string, so a caller that ignores the result does not read stale text.
    if (pchBuffer && cchBufferMax > 0) *pchBuffer = '\0';
    return 0;
  }
  return static_cast<ULONG>(WinQueryWindowText(item, cchBufferMax, pchBuffer));
}

PFNWP WinSubclassWindow(HWND hwnd, PFNWP pfnwp) {
  PM_FAULT_POINT("WinSubclassWindow", nullptr);
  std::lock_guard<std::mutex> lk(S().lock);
  Window* w = Target(hwnd);
  if (!w) return nullptr;
  if (!pfnwp) {
    SetError(PMERR_INVALID_PARAMETER);
    return nullptr;
  }
  PFNWP old = w->proc;
  // Takes effect with the next CallProc, which reads the field each time. The old procedure is
  // returned so that the new one can pass messages on.
  w->proc = pfnwp;
  return old;
}

BOOL WinSetWindowULong(HWND hwnd, LONG index, ULONG ul) {
  PM_FAULT_POINT("WinSetWindowULong", FALSE);
  std::lock_guard<std::mutex> lk(S().lock);
  Window* w = Target(hwnd);
  if (!w) return FALSE;
  switch (index) {
    case QWL_USER:
      w->user = ul;
      return TRUE;
    case QWL_STYLE:
      // Replaces the whole style, WS_VISIBLE included, hence the repaint.
      w->style = ul;
      Repaint();
      return TRUE;
  }
  SetError(PMERR_INVALID_PARAMETER);
  return FALSE;
}

ULONG WinQueryWindowULong(HWND hwnd, LONG index) {
  PM_FAULT_POINT("WinQueryWindowULong", 0);
  std::lock_guard<std::mutex> lk(S().lock);
  Window* w = Target(hwnd);
  if (!w) return 0;
  switch (index) {
    case QWL_USER: return static_cast<ULONG>(w->user);
    case QWL_STYLE: return w->style;
    case QWL_HMQ: return w->queue->hmq;
  }
  SetError(PMERR_INVALID_PARAMETER);
  return 0;
}

BOOL WinSetWindowPtr(HWND hwnd, LONG index, PVOID p) {
  PM_FAULT_POINT("WinSetWindowPtr", FALSE);
  std::lock_guard<std::mutex> lk(S().lock);
  Window* w = Target(hwnd);
  if (!w) return FALSE;
  switch (index) {
    case QWL_USER:
      // The same field that QWL_USER sets in WinSetWindowULong, so each call overwrites the
      // other's value.
      w->user = reinterpret_cast<uintptr_t>(p);
      return TRUE;
    case QWP_PFNWP:
      // A null procedure is refused through the error exit below.
      if (!p) break;
      w->proc = reinterpret_cast<PFNWP>(p);
      return TRUE;
  }
  SetError(PMERR_INVALID_PARAMETER);
  return FALSE;
}

PVOID WinQueryWindowPtr(HWND hwnd, LONG index) {
  PM_FAULT_POINT("WinQueryWindowPtr", nullptr);
  std::lock_guard<std::mutex> lk(S().lock);
  Window* w = Target(hwnd);
  if (!w) return nullptr;
  switch (index) {
    case QWL_USER: return reinterpret_cast<PVOID>(w->user);
    case QWP_PFNWP: return reinterpret_cast<PVOID>(w->proc);
  }
  SetError(PMERR_INVALID_PARAMETER);
  return nullptr;
}

USHORT WinQueryWindowUShort(HWND hwnd, LONG index) {
  PM_FAULT_POINT("WinQueryWindowUShort", 0);
  std::lock_guard<std::mutex> lk(S().lock);
  Window* w = Target(hwnd);
  if (!w) return 0;
  // Keeps the low 16 bits of the id: 0x12345 reads back as 0x2345.
  if (index == QWS_ID) return static_cast<USHORT>(w->id);
  SetError(PMERR_INVALID_PARAMETER);
  return 0;
}

HWND WinQueryFocus(HWND hwndDesktop) {
  PM_FAULT_POINT("WinQueryFocus", NULLHANDLE);
  std::lock_guard<std::mutex> lk(S().lock);
  return S().focus;
}

BOOL WinSetFocus(HWND hwndDesktop, HWND hwndNewFocus) {
  PM_FAULT_POINT("WinSetFocus", FALSE);
  State& s = S();
  std::lock_guard<std::mutex> lk(s.lock);
  if (hwndNewFocus == NULLHANDLE || hwndNewFocus == HWND_DESKTOP) {
    // Clears the focus only; the active window stays.
    s.focus = 0;
    return TRUE;
  }
  Window* w = Target(hwndNewFocus);
  if (!w || w->destroying) return FALSE;
  s.focus = hwndNewFocus;
  Window* top = w;
  while (top->parent) top = Find(top->parent);
  // The root of the parent chain becomes active, but unlike SWP_ACTIVATE this leaves the z-order
  // alone.
  s.active = top->hwnd;
  Repaint();
  return TRUE;
}

HWND WinQueryActiveWindow(HWND hwndDesktop) {
  PM_FAULT_POINT("WinQueryActiveWindow", NULLHANDLE);
  std::lock_guard<std::mutex> lk(S().lock);
  return S().active;
}
