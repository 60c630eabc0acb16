// Dialogs from templates in the program's resources, the default window and dialog
// procedures, and the procedures of the public control classes.
#include "pm/pmint.h"

#include <cstdlib>
#include <cstring>

namespace os2::pm {
namespace {

// Builds a dialog from a resource template, runs it in a nested message loop and ends it by a
// flag, not by destroying it. WinLoadDlg creates the frame and its controls, WinProcessDlg
// dispatches messages until DialogEnded sees the flag set by WinDismissDlg, and WinDlgBox chains
// load, run and destroy. A key goes to the control first, then climbs to its owner through
// WinDefWindowProc; WinDefDlgProc turns it into a command or a focus move. Window state is shared
// under S().lock, which the code here releases before it sends messages or calls window
// procedures.
MRESULT EXPENTRY FrameWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

MRESULT EXPENTRY StaticWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// A push button tells its owner it was pressed with WM_COMMAND (its id).
MRESULT EXPENTRY ButtonWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  // Releases are left out, so a press and its release give one command, not two.
  if (msg == WM_CHAR && !(SHORT1FROMMP(mp1) & KC_KEYUP) && SHORT2FROMMP(mp2) == VK_SPACE) {
    HWND owner = WinQueryWindow(hwnd, QW_OWNER);
    if (owner)
      WinPostMsg(owner, WM_COMMAND, MPFROMSHORT(WinQueryWindowUShort(hwnd, QWS_ID)),
                 MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
    // The key counts as used even without an owner.
    return MRFROMSHORT(TRUE);
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// An entry field takes printable characters and Backspace.
MRESULT EXPENTRY EntryWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_CHAR && !(SHORT1FROMMP(mp1) & KC_KEYUP)) {
    USHORT fs = SHORT1FROMMP(mp1);
    USHORT ch = SHORT1FROMMP(mp2);
    USHORT vk = SHORT2FROMMP(mp2);
    char text[256];
    LONG n = WinQueryWindowText(hwnd, sizeof text, text);
    if (vk == VK_BACKSPACE) {
      // In an empty field Backspace changes nothing but is still consumed.
      if (n > 0) text[n - 1] = '\0';
      WinSetWindowText(hwnd, text);
      return MRFROMSHORT(TRUE);
    }
    // A virtual key other than space rules the character out, so keys such as Tab travel on to the
    // dialog. The length test leaves room for the terminator: at n = 254 the character goes to
    // text[254] and the zero to text[255]; at 255 the key is refused.
    if ((fs & KC_CHAR) && ch >= 0x20 && !(vk && vk != VK_SPACE) && n + 1 < (LONG)sizeof text) {
      text[n] = static_cast<char>(ch);
      text[n + 1] = '\0';
      WinSetWindowText(hwnd, text);
      return MRFROMSHORT(TRUE);
    }
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// Stop test for NextMessageUntil. ctx carries the handle itself, not a Window pointer, so a window
// destroyed meanwhile is just not found and counts as ended.
bool DialogEnded(void* ctx) {
  Window* w = Find(static_cast<HWND>(reinterpret_cast<uintptr_t>(ctx)));
  return !w || w->destroying || w->dismissed;
}

// The push button that Enter presses: the focus window when it is a push button of
// this dialog, else the dialog's default push button.
HWND DefaultButton(HWND hwndDlg) {
  std::lock_guard<std::mutex> lk(S().lock);
  Window* dlg = Find(hwndDlg);
  if (!dlg) return 0;
  Window* f = Find(S().focus);
  // A focused push button wins even without BS_DEFAULT; the parent test keeps out buttons of other
  // windows.
  if (f && f->parent == hwndDlg && f->kind == Kind::kButton && (f->style & 0xf) == BS_PUSHBUTTON)
    return f->hwnd;
  for (HWND c : dlg->children) {
    Window* b = Find(c);
    // Find's result is used unchecked, so children must hold only handles that still resolve.
    if (b->kind == Kind::kButton && (b->style & BS_DEFAULT) && (b->style & WS_VISIBLE) &&
        !b->destroying)
      return c;
  }
  return 0;
}

// Tab and Back-tab move the focus among the dialog's tab stops.
void MoveFocus(HWND hwndDlg, bool forward) {
  HWND next = 0;
  {
    std::lock_guard<std::mutex> lk(S().lock);
    Window* dlg = Find(hwndDlg);
    if (!dlg) return;
    std::vector<HWND> stops;
    for (HWND c : dlg->children) {
      Window* w = Find(c);
      if ((w->style & WS_TABSTOP) && (w->style & WS_VISIBLE) && !w->destroying) stops.push_back(c);
    }
    if (stops.empty()) return;
    size_t i = 0;
    while (i < stops.size() && stops[i] != S().focus) ++i;
    // When the focus is on no stop, i equals the size, and Tab starts at the first stop, Back-tab
    // at the last. Otherwise the index goes round: with three stops and i = 0, Back-tab gives (0 +
    // 2) % 3 = 2. Adding size - 1 avoids an unsigned index below zero.
    if (i == stops.size())
      next = forward ? stops.front() : stops.back();
    else
      next = stops[(i + (forward ? 1 : stops.size() - 1)) % stops.size()];
  }
  WinSetFocus(HWND_DESKTOP, next);
}

}  // namespace

PFNWP ProcOfKind(Kind kind) {
  switch (kind) {
    case Kind::kFrame: return FrameWndProc;
    case Kind::kStatic: return StaticWndProc;
    case Kind::kButton: return ButtonWndProc;
    case Kind::kEntry: return EntryWndProc;
    // Program-defined classes have no built-in procedure here and get the default one.
    case Kind::kUser: break;
  }
  return WinDefWindowProc;
}

// Passes a stop test on to NextMessage, so a nested loop can end on a condition instead of a
// message.
bool NextMessageUntil(Queue* q, PQMSG pqmsg, bool (*until)(void*), void* ctx) {
  return NextMessage(q, pqmsg, 0, 0, 0, true, true, until, ctx);
}

}  // namespace os2::pm

using namespace os2::pm;

MRESULT WinDefWindowProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  PM_FAULT_POINT("WinDefWindowProc", nullptr);
  switch (msg) {
    case WM_CHAR: {
      // Keys nobody wanted travel up to the owner (a control's dialog).
      HWND owner = WinQueryWindow(hwnd, QW_OWNER);
      // The owner's reply becomes this window's own. WinLoadDlg makes the dialog the owner of its
      // controls, which is how their unused keys get there.
      if (owner) return WinSendMsg(owner, msg, mp1, mp2);
      return MRFROMSHORT(FALSE);
    }
    // WinDefDlgProc handles WM_CLOSE before falling back to here, so closing a dialog does not
    // post a quit.
    case WM_CLOSE:
      WinPostMsg(hwnd, WM_QUIT, MPVOID, MPVOID);
      return nullptr;
  }
  return nullptr;
}

MRESULT WinDefDlgProc(HWND hwndDlg, ULONG msg, MPARAM mp1, MPARAM mp2) {
  PM_FAULT_POINT("WinDefDlgProc", nullptr);
  switch (msg) {
    case WM_INITDLG:
      // FALSE tells WinLoadDlg to record the control it proposed as the initial focus.
      return MRFROMSHORT(FALSE);
    case WM_CHAR: {
      if (SHORT1FROMMP(mp1) & KC_KEYUP) return MRFROMSHORT(FALSE);
      switch (SHORT2FROMMP(mp2)) {
        case VK_ESC:
          // Sent to the dialog's own procedure, not handled here, so the program sees the command
          // first; the dialog is dismissed only if the command is passed on to WM_COMMAND below.
          WinSendMsg(hwndDlg, WM_COMMAND, MPFROMSHORT(DID_CANCEL),
                     MPFROM2SHORT(CMDSRC_ACCELERATOR, FALSE));
          return MRFROMSHORT(TRUE);
        case VK_NEWLINE:
        case VK_ENTER: {
          HWND button = DefaultButton(hwndDlg);
          if (button)
            WinSendMsg(hwndDlg, WM_COMMAND, MPFROMSHORT(WinQueryWindowUShort(button, QWS_ID)),
                       MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
          return MRFROMSHORT(TRUE);
        }
        case VK_TAB:
        case VK_BACKTAB:
          MoveFocus(hwndDlg, SHORT2FROMMP(mp2) == VK_TAB);
          return MRFROMSHORT(TRUE);
      }
      return MRFROMSHORT(FALSE);
    }
    case WM_COMMAND:
      // The command's id becomes the dialog's result, for example DID_CANCEL after Escape.
      WinDismissDlg(hwndDlg, SHORT1FROMMP(mp1));
      return nullptr;
    case WM_CLOSE:
      WinPostMsg(hwndDlg, WM_COMMAND, MPFROMSHORT(DID_CANCEL), MPFROM2SHORT(CMDSRC_OTHER, FALSE));
      return nullptr;
  }
  return WinDefWindowProc(hwndDlg, msg, mp1, mp2);
}

HWND WinLoadDlg(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, HMODULE hmod, ULONG idDlg,
                PVOID pCreateParams) {
  PM_FAULT_POINT("WinLoadDlg", NULLHANDLE);
  ULONG size = 0;
  const auto* tmpl = hmod == NULLHANDLE ? static_cast<const DLGTEMPLATE*>(
                                              os2::FindResource(RT_DIALOG, idDlg, &size))
                                        : nullptr;
  // The size is checked before the fields are read through the cast pointer. A nonzero hmod also
  // ends here, as no lookup is made for it.
  if (!tmpl || size != sizeof(DLGTEMPLATE)) {
    SetError(PMERR_RESOURCE_NOT_FOUND);
    return NULLHANDLE;
  }
  if (tmpl->cItems < 1 || !tmpl->pItems || tmpl->pItems[0].pszClass != WC_FRAME) {
    SetError(PMERR_INVALID_PARAMETER);
    return NULLHANDLE;
  }
  const DLGTITEM& f = tmpl->pItems[0];
  // Item 0 is the frame. It is created hidden whatever the template says, so it appears only after
  // its controls exist and WM_INITDLG has been handled.
  HWND hwndDlg = WinCreateWindow(hwndParent, WC_FRAME, f.pszText, f.flStyle & ~WS_VISIBLE,
                                 f.x * kDluCx, f.y * kDluCy, f.cx * kDluCx, f.cy * kDluCy,
                                 hwndOwner, HWND_TOP, f.id, nullptr, nullptr);
  if (!hwndDlg) return NULLHANDLE;
  {
    std::lock_guard<std::mutex> lk(S().lock);
    Window* w = Find(hwndDlg);
    w->dialog = true;
    w->createFlags = f.flCreateFlags;
    // Set after creation, so pfnDlgProc sees no message sent to this window while it was being
    // created.
    w->proc = pfnDlgProc ? pfnDlgProc : WinDefDlgProc;
  }
  HWND focus = 0;
  for (ULONG i = 1; i < tmpl->cItems; ++i) {
    const DLGTITEM& c = tmpl->pItems[i];
    HWND hwnd = WinCreateWindow(hwndDlg, c.pszClass, c.pszText, c.flStyle, c.x * kDluCx,
                                c.y * kDluCy, c.cx * kDluCx, c.cy * kDluCy, hwndDlg, HWND_TOP,
                                c.id, nullptr, nullptr);
    // One failed control fails the whole dialog.
    if (!hwnd) {
      WinDestroyWindow(hwndDlg);
      return NULLHANDLE;
    }
    std::lock_guard<std::mutex> lk(S().lock);
    Window* w = Find(hwnd);
    // An icon control names its resource as text: "#12" means pointer 12. Only whether it exists
    // is kept.
    if (w->kind == Kind::kStatic && (w->style & 0x7f) == SS_ICON && c.pszText &&
        c.pszText[0] == '#')
      w->hasIcon = os2::FindResource(RT_POINTER, static_cast<ULONG>(std::strtoul(c.pszText + 1, nullptr, 10)),
                                     nullptr) != nullptr;
    // A nonzero idFocus decides alone, tab stop or not; otherwise the first visible tab stop is
    // taken.
    bool candidate = tmpl->idFocus ? c.id == tmpl->idFocus
                                   : (c.flStyle & WS_TABSTOP) && (c.flStyle & WS_VISIBLE);
    if (!focus && candidate) focus = hwnd;
  }
  MRESULT dealt = CallProc(hwndDlg, WM_INITDLG, MPFROMHWND(focus), MPFROMP(pCreateParams));
  {
    std::lock_guard<std::mutex> lk(S().lock);
    Window* w = Find(hwndDlg);
    // The dialog procedure may have destroyed the window during WM_INITDLG, so it is looked up
    // again.
    if (!w || w->destroying) return NULLHANDLE;
    // A nonzero reply means the procedure dealt with the focus itself.
    if (!dealt) w->initialFocus = focus;
  }
  if (f.flStyle & WS_VISIBLE)
    WinSetWindowPos(hwndDlg, HWND_TOP, 0, 0, 0, 0, SWP_SHOW | SWP_ACTIVATE);
  return hwndDlg;
}

// Marks and hides the dialog but leaves it in existence, so WinProcessDlg can still read the
// result.
BOOL WinDismissDlg(HWND hwndDlg, ULONG usResult) {
  PM_FAULT_POINT("WinDismissDlg", FALSE);
  std::lock_guard<std::mutex> lk(S().lock);
  Window* w = Find(hwndDlg);
  if (!w) {
    SetError(PMERR_INVALID_HWND);
    return FALSE;
  }
  w->dismissed = true;
  w->result = usResult;
  w->style &= ~WS_VISIBLE;
  // Wakes the thread waiting on the dialog's queue, so that it tests DialogEnded again without
  // needing a message.
  w->queue->wake.notify_all();
  Repaint();
  return TRUE;
}

// Must be called on the thread whose queue the dialog belongs to.
ULONG WinProcessDlg(HWND hwndDlg) {
  PM_FAULT_POINT("WinProcessDlg", DID_ERROR);
  Queue* q = ThreadQueue();
  {
    std::lock_guard<std::mutex> lk(S().lock);
    Window* w = Find(hwndDlg);
    if (!w || !q || w->queue != q) {
      SetError(w ? PMERR_CALL_FROM_WRONG_THREAD : PMERR_INVALID_HWND);
      return DID_ERROR;
    }
    // Forgets an earlier dismissal, so a loaded dialog can be run again.
    w->dismissed = false;
  }
  WinSetWindowPos(hwndDlg, HWND_TOP, 0, 0, 0, 0, SWP_SHOW | SWP_ACTIVATE);
  void* ctx = reinterpret_cast<void*>(static_cast<uintptr_t>(hwndDlg));
  QMSG qmsg;
  while (NextMessageUntil(q, &qmsg, DialogEnded, ctx)) {
    if (qmsg.msg == WM_QUIT) {
      // The application is ending: leave the quit for the main loop.
      WinPostQueueMsg(q->hmq, WM_QUIT, qmsg.mp1, qmsg.mp2);
      // Returning at once matters: another turn of the loop could fetch the same quit again.
      return DID_ERROR;
    }
    WinDispatchMsg(q->hab, &qmsg);
  }
  std::lock_guard<std::mutex> lk(S().lock);
  Window* w = Find(hwndDlg);
  // DID_ERROR also covers a dialog that was destroyed without being dismissed.
  return w && w->dismissed ? w->result : DID_ERROR;
}

ULONG WinDlgBox(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, HMODULE hmod, ULONG idDlg,
                PVOID pCreateParams) {
  PM_FAULT_POINT("WinDlgBox", DID_ERROR);
  HWND hwndDlg = WinLoadDlg(hwndParent, hwndOwner, pfnDlgProc, hmod, idDlg, pCreateParams);
  if (!hwndDlg) return DID_ERROR;
  ULONG result = WinProcessDlg(hwndDlg);
  WinDestroyWindow(hwndDlg);
  return result;
}
