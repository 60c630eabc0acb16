// Shared state of the Presentation Manager calls. One lock guards all of it; the
// lock is never held while a window procedure runs or while waiting for a key, so
// procedures may call back into the layer and other threads may post, hide and
// destroy meanwhile.
#pragma once
#include "os2/pm.h"
#include "internal/faults.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace os2::pm {

using Clock = std::chrono::steady_clock;

// Pixels of one cell of the terminal grid.
constexpr LONG kCellCx = 8;
constexpr LONG kCellCy = 16;
// The desktop in pixels: the terminal's size now (80 x 25 cells headless).
LONG DesktopCx();
LONG DesktopCy();
// Dialog units: a quarter of a character across, an eighth of one up.
constexpr LONG kDluCx = kCellCx / 4;
constexpr LONG kDluCy = kCellCy / 8;

enum class Kind { kUser, kFrame, kStatic, kButton, kEntry };

struct Queue;

struct Window {
  HWND hwnd = 0;
  Kind kind = Kind::kUser;
  std::string className;
  ULONG style = 0;
  ULONG createFlags = 0;  // frames: FCF_*
  ULONG id = 0;
  std::string text;
  LONG x = 0, y = 0, cx = 0, cy = 0;  // pixels, relative to the parent
  HWND parent = 0;                     // 0 = the desktop
  HWND owner = 0;                      // 0 = none
  std::vector<HWND> children;          // bottom of the z-order first
  PFNWP proc = nullptr;
  uintptr_t user = 0;                  // QWL_USER
  Queue* queue = nullptr;
  bool dialog = false;                 // proc is a dialog procedure
  bool dismissed = false;
  ULONG result = 0;                    // WinDismissDlg's result
  bool destroying = false;
  bool hasIcon = false;                // SS_ICON whose pointer resource exists
  HWND initialFocus = 0;               // dialogs: the control to focus on activation
};

// A WinSendMsg (or a destruction) that another thread asked the owner to carry out.
struct SentItem {
  HWND hwnd = 0;
  ULONG msg = 0;
  MPARAM mp1 = nullptr, mp2 = nullptr;
  bool destroy = false;
  MRESULT result = nullptr;
  bool done = false;
};

struct Timer {
  HWND hwnd;
  ULONG id;
  ULONG period;
  Clock::time_point due;
};

struct Queue {
  HMQ hmq = 0;
  HAB hab = 0;
  std::thread::id thread;
  bool dead = false;
  std::deque<QMSG> posted;
  std::deque<SentItem*> sent;
  std::vector<Timer> timers;
  std::condition_variable wake;
};

struct State {
  std::mutex lock;
  std::condition_variable sentDone;
  std::map<HWND, std::unique_ptr<Window>> windows;
  std::vector<HWND> topLevel;  // bottom of the z-order first
  std::map<HMQ, std::unique_ptr<Queue>> queues;
  HMQ firstQueue = 0;          // reads the keys when no window has the focus
  HWND focus = 0;
  HWND active = 0;
  int boxes = 0;               // message boxes up: they read the keys themselves
  ULONG nextHandle = 0x80000100u;
  ULONG nextQueue = 0x00100001u;
  ULONG nextHab = 0x00010001u;
  std::map<HPS, HWND> ps;
  ULONG nextPs = 0x00200001u;
  struct Class {
    PFNWP proc;
    ULONG style;
  };
  std::map<std::string, Class> classes;
};

// The one instance; never destroyed, so threads still running at exit are safe.
State& S();

// Per thread: the anchor block and the message queue.
HAB& ThreadHab();
Queue*& ThreadQueue();
void SetError(ULONG code);

// Lookups, with S().lock held.
Window* Find(HWND hwnd);
bool IsClassAtom(PCSZ name);
Kind KindOfClass(PCSZ name);

// The window procedures of the public classes.
PFNWP ProcOfKind(Kind kind);

// Window procedure call on the current thread, without the lock.
MRESULT CallProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
// Removes a window and its descendants, on the owning thread.
void DestroyHere(HWND hwnd);

// Message retrieval shared by WinGetMsg, WinPeekMsg and the modal loops. With
// wait false, answers false at once when nothing is there. `until` (may be null)
// ends a wait early, answering false; it is checked with the lock held.
bool NextMessage(Queue* q, PQMSG pqmsg, HWND hwndFilter, ULONG first, ULONG last,
                 bool remove, bool wait, bool (*until)(void*), void* ctx);
// Carries out the sends waiting for this queue; lock held on entry and exit.
void ServeSent(Queue* q, std::unique_lock<std::mutex>& lk);

// Screen composition: redraws what changed; lock held. No-op when headless.
void Repaint();
// After a resize of the terminal, the whole screen drawn anew at its new size;
// for the loops that wait for keys. Lock not held.
void RepaintIfResized();
// Message boxes on top of the windows while they are up; lock held.
struct Overlay {
  int row0, col0, rows, cols;
  std::vector<uint8_t> cells;  // rows * cols cells of (char, attr)
};
void PushOverlay(Overlay* o);
void PopOverlay(Overlay* o);

// WinDrawText's measure: how many of the n characters at p make the first line of
// a line maxChars wide (with wordBreak, whole words only, the blanks after them
// included; a line end ends the line and counts too); *shown is how many of them
// are visible.
LONG FitChars(const char* p, LONG n, LONG maxChars, bool wordBreak, LONG* shown);

// Turns a key of the terminal (with its second byte for extended keys) into the
// WM_CHAR parameters; false for keys with no meaning here.
bool KeyToChar(int key, int ext, MPARAM* mp1, MPARAM* mp2);
// Reads one key if any comes within timeoutMs; -1 when none.
bool ReadCharMessage(int timeoutMs, MPARAM* mp1, MPARAM* mp2);

ULONG NowMs();

}  // namespace os2::pm

// First line of every Presentation Manager call: a planted fault makes the call
// fail with its failure answer, and WinGetLastError tells the planted code.
#define PM_FAULT_POINT(name, failed)          \
  do {                                        \
    APIRET os2_fault_rc_;                     \
    if (::os2::Fault(name, &os2_fault_rc_)) { \
      ::os2::pm::SetError(os2_fault_rc_);     \
      return failed;                          \
    }                                         \
  } while (0)
