// Anchor blocks, message queues, posting and sending, timers, and the keys that
// the message loop turns into WM_CHAR.
#include "pm/pmint.h"

#include "internal/threads.h"
#include "internal/terminal.h"
#include "dos/spawn.h"

#include <algorithm>

namespace os2::pm {

// The instance is built on the first call, and the language guarantees that threads racing to that
// call still get one State.
State& S() {
  static State* s = new State;
  return *s;
}

namespace {

// While a thread waits for keys, posted messages are looked at this often.
constexpr int kKeyPollMs = 25;

// These belong to the calling thread, so the variables need no lock. The Queue behind t_queue is
// shared, though, and its contents are read and changed under S().lock.
thread_local HAB t_hab = 0;
thread_local Queue* t_queue = nullptr;
thread_local ULONG t_error = 0;

// A thread that ends without destroying its queue leaves it dead, so that senders
// waiting on it are released instead of waiting for ever.
struct QueueGuard {
  // Runs at thread exit and returns at once if WinDestroyMsgQueue has already cleared t_queue. The
  // queue is marked dead but stays in S().queues, because windows may still hold pointers to it.
  ~QueueGuard() {
    if (!t_queue) return;
    std::lock_guard<std::mutex> lk(S().lock);
    t_queue->dead = true;
    // The items live on the senders' stacks. A sender released here gets the null result its item
    // started with.
    for (SentItem* item : t_queue->sent) item->done = true;
    t_queue->sent.clear();
    S().sentDone.notify_all();
  }
};
thread_local QueueGuard t_guard;

// Zero for both bounds lets every message through. With first 0x200 and last 0x100 the range
// wraps: 0x200 and 0x100 pass, 0x101 to 0x1FF do not.
bool InFilter(const QMSG& m, HWND hwnd, ULONG first, ULONG last) {
  if (hwnd && m.hwnd != hwnd) return false;
  if (first == 0 && last == 0) return true;
  if (first <= last) return m.msg >= first && m.msg <= last;
  return m.msg >= first || m.msg <= last;  // a wrapped range excludes the middle
}

// A dead queue counts as unknown, so callers need no check of their own. S().lock must be held.
Queue* QueueOfHandle(HMQ hmq) {
  auto it = S().queues.find(hmq);
  return it == S().queues.end() || it->second->dead ? nullptr : it->second.get();
}

// The queue that reads the keyboard: that of the focus window, else of the active
// window, else the first queue made.
Queue* InputQueue() {
  State& s = S();
  for (HWND h : {s.focus, s.active}) {
    if (Window* w = Find(h)) return w->queue;
  }
  return QueueOfHandle(s.firstQueue);
}

// One hidden or dying ancestor hides the window. A null pointer would answer true, so callers test
// the pointer first.
bool ShownOnScreen(const Window* w) {
  for (; w; w = w->parent ? Find(w->parent) : nullptr)
    if (!(w->style & WS_VISIBLE) || w->destroying) return false;
  return true;
}

// The window of this queue that a key goes to: the focus window, else the active
// one, else the topmost window of the queue, provided it is on the screen. A queue
// with nothing on the screen reads no keys, so that a program started meanwhile
// has the keyboard to itself.
HWND KeyTarget(Queue* q) {
  State& s = S();
  for (HWND h : {s.focus, s.active}) {
    Window* w = Find(h);
    if (w && w->queue == q && ShownOnScreen(w)) return h;
  }
  // The z-order is stored bottom first, so the walk runs backwards to meet the topmost window
  // first.
  for (auto it = s.topLevel.rbegin(); it != s.topLevel.rend(); ++it) {
    Window* w = Find(*it);
    if (w && w->queue == q && ShownOnScreen(w)) return *it;
  }
  return 0;
}

QMSG MakeMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  QMSG m{};
  m.hwnd = hwnd;
  m.msg = msg;
  m.mp1 = mp1;
  m.mp2 = mp2;
  m.time = NowMs();
  return m;
}

// Needs S().lock. It does not look at the dead flag; callers rule out dead queues beforehand.
bool PostTo(Queue* q, const QMSG& m) {
  if (!q) return false;
  q->posted.push_back(m);
  q->wake.notify_all();
  return true;
}

// The cross-thread part of WinSendMsg and WinDestroyWindow: queue the item for
// the owner and wait until it has been carried out.
MRESULT SendAcross(std::unique_lock<std::mutex>& lk, Queue* owner, SentItem& item) {
  // The queue holds only a pointer to the caller's item, so this function must not return before
  // done is set; otherwise the owner would write into a stack frame that is gone.
  owner->sent.push_back(&item);
  owner->wake.notify_all();
  Queue* mine = t_queue;
  while (!item.done) {
    // Serve sends to this thread meanwhile, so two threads sending to each other
    // do not wait for ever.
    if (mine && !mine->sent.empty()) {
      ServeSent(mine, lk);
      continue;
    }
    S().sentDone.wait(lk);
  }
  return item.result;
}

}  // namespace

HAB& ThreadHab() { return t_hab; }
Queue*& ThreadQueue() { return t_queue; }
void SetError(ULONG code) { t_error = code; }

ULONG NowMs() {
  static const Clock::time_point start = Clock::now();
  return static_cast<ULONG>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// The loop looks at the queue afresh each round, because the lock is dropped while a procedure
// runs and items can come or go meanwhile.
void ServeSent(Queue* q, std::unique_lock<std::mutex>& lk) {
  while (!q->sent.empty()) {
    SentItem* item = q->sent.front();
    // Taken off before the lock is released, so that a procedure which itself retrieves messages
    // cannot run the same item a second time.
    q->sent.pop_front();
    lk.unlock();
    MRESULT r = nullptr;
    if (item->destroy)
      DestroyHere(item->hwnd);
    else
      r = CallProc(item->hwnd, item->msg, item->mp1, item->mp2);
    lk.lock();
    // The result is stored before done, both under the lock. Once the lock is released the sender
    // may return and its item vanish, so the item must not be touched after this round.
    item->result = r;
    item->done = true;
    S().sentDone.notify_all();
  }
}

// Each round tries sent items, the until test, posted messages, timers and keys, in that order,
// and only then sleeps. With wait true and no until it returns only with a message; when it
// answers false, *pqmsg is left as it was.
bool NextMessage(Queue* q, PQMSG pqmsg, HWND hwndFilter, ULONG first, ULONG last,
                 bool remove, bool wait, bool (*until)(void*), void* ctx) {
  State& s = S();
  std::unique_lock<std::mutex> lk(s.lock);
  for (;;) {
    ServeSent(q, lk);
    // Tested after the sends, since a procedure just run may have brought about the very condition
    // that ends the wait.
    if (until && until(ctx)) return false;
    for (auto it = q->posted.begin(); it != q->posted.end(); ++it) {
      if (!InFilter(*it, hwndFilter, first, last)) continue;
      *pqmsg = *it;
      if (remove) q->posted.erase(it);
      return true;
    }
    // Timers come after posted messages; a due timer yields one WM_TIMER and
    // starts its next period from now, so ticks missed while busy are not piled up.
    Clock::time_point now = Clock::now();
    Clock::time_point next = Clock::time_point::max();
    for (Timer& t : q->timers) {
      QMSG m = MakeMsg(t.hwnd, WM_TIMER, MPFROMLONG(t.id), MPVOID);
      if (t.due <= now && InFilter(m, hwndFilter, first, last)) {
        // A timer of period 100 due at 1000 but first seen at 1350 gives one message and is next
        // due at 1450. A peek that does not remove leaves it due, so the next call finds it again.
        if (remove) t.due = now + std::chrono::milliseconds(t.period);
        *pqmsg = m;
        return true;
      }
      next = std::min(next, t.due);
    }
    // Keys are read only by the queue that has the input, and not while a message box is up, since
    // two readers would take keys from each other.
    HWND keyTarget = term::Available() && s.boxes == 0 && InputQueue() == q ? KeyTarget(q) : 0;
    // When the filter names another window the key is left in the terminal instead of being read
    // and lost.
    if (keyTarget && (hwndFilter == 0 || keyTarget == hwndFilter)) {
      // Reading may block, and other threads need the lock to post or send in the meantime.
      lk.unlock();
      MPARAM mp1, mp2;
      // A notify on q->wake does not interrupt a key read, so the wait is cut into short polls;
      // after each one the loop looks at sends, posts and timers again.
      bool got = ReadCharMessage(wait ? kKeyPollMs : 0, &mp1, &mp2);
      lk.lock();
      if (got) {
        // Worked out anew, because the focus may have moved or the window gone while the lock was
        // released.
        HWND target = KeyTarget(q);
        QMSG m = MakeMsg(target, WM_CHAR, mp1, mp2);
        if (target && InFilter(m, hwndFilter, first, last)) {
          // The key has already left the terminal, so a peek must store it as a posted message or
          // it would be lost. At the front, it is the first one the next call looks at.
          if (!remove) q->posted.push_front(m);
          *pqmsg = m;
          return true;
        }
      }
      if (!wait) return false;
      continue;
    }
    if (!wait) return false;
    // Without timers there is no deadline, and only a post, a send or a new timer ends the sleep.
    if (next == Clock::time_point::max())
      q->wake.wait(lk);
    else
      q->wake.wait_until(lk, next);
  }
}

// Key 0 with ext 0x48 becomes VK_UP with scan code 0x48 and no KC_CHAR. Key 'a' becomes a plain
// character with neither a virtual key nor a scan code.
bool KeyToChar(int key, int ext, MPARAM* mp1, MPARAM* mp2) {
  USHORT fs = 0, ch = 0, vk = 0;
  UCHAR scan = 0;
  // 0xE0 followed by 0 is the character 0xE0 itself; otherwise 0 or 0xE0 lead in
  // the scan code of a key without a character.
  if (key == 0xE0 && ext == 0) {
    fs = KC_CHAR;
    ch = 0xE0;
  } else if (key == 0 || key == 0xE0) {
    static constexpr struct {
      int scan;
      USHORT vk;
    } kExtended[] = {{0x48, VK_UP},     {0x50, VK_DOWN},   {0x4B, VK_LEFT},
                     {0x4D, VK_RIGHT},  {0x47, VK_HOME},   {0x4F, VK_END},
                     {0x49, VK_PAGEUP}, {0x51, VK_PAGEDOWN}, {0x52, VK_INSERT},
                     {0x53, VK_DELETE}, {0x0F, VK_BACKTAB}};
    for (auto& e : kExtended)
      if (e.scan == ext) vk = e.vk;
    // The function keys have consecutive scan codes: 0x3D gives VK_F1 + 2.
    if (ext >= 0x3B && ext <= 0x44) vk = static_cast<USHORT>(VK_F1 + (ext - 0x3B));
    if (!vk) return false;
    fs = KC_VIRTUALKEY | KC_SCANCODE;
    scan = static_cast<UCHAR>(ext);
  } else {
    ch = static_cast<USHORT>(key);
    fs = KC_CHAR;
    switch (key) {
      case 0x1B: vk = VK_ESC; scan = 0x01; break;
      // Either line end is reported as a carriage return, so receivers need to test for one
      // character only.
      case '\r': case '\n': vk = VK_NEWLINE; scan = 0x1C; ch = '\r'; break;
      case '\t': vk = VK_TAB; scan = 0x0F; break;
      case 0x08: vk = VK_BACKSPACE; scan = 0x0E; break;
      case ' ': vk = VK_SPACE; scan = 0x39; break;
      default:
        // Reached only by control codes not named above: 0x01 is marked KC_CTRL, while 0x0D has
        // already become VK_NEWLINE and 0x09 VK_TAB.
        if (key < 0x20) fs |= KC_CTRL;
    }
    // The flags tell the receiver which fields hold something; a zero vk or scan is left
    // unflagged.
    if (vk) fs |= KC_VIRTUALKEY;
    if (scan) fs |= KC_SCANCODE;
  }
  *mp1 = MPFROMSH2CH(fs, 1, scan);
  *mp2 = MPFROM2SHORT(ch, vk);
  return true;
}

// Call without S().lock, which RepaintIfResized takes itself. False means either that no key came
// or that the key has no meaning here.
bool ReadCharMessage(int timeoutMs, MPARAM* mp1, MPARAM* mp2) {
  int key = term::ReadKey(timeoutMs);
  if (key < 0) {
    RepaintIfResized();
    return false;
  }
  int ext = 0;
  // The second byte belongs to the key just read, so there is no waiting for it.
  if (key == 0 || key == 0xE0) ext = term::ReadKey(0);
  return KeyToChar(key, ext, mp1, mp2);
}

}  // namespace os2::pm

using namespace os2::pm;

HAB WinInitialize(ULONG flOptions) {
  PM_FAULT_POINT("WinInitialize", NULLHANDLE);
  os2::SetPresentationManagerProcess();
  os2::KeepThreadToItsEnd();
  std::lock_guard<std::mutex> lk(S().lock);
  // A repeated call on the same thread returns the anchor block it already has.
  if (!ThreadHab()) ThreadHab() = S().nextHab++;
  return ThreadHab();
}

BOOL WinTerminate(HAB hab) {
  PM_FAULT_POINT("WinTerminate", FALSE);
  if (!hab || hab != ThreadHab()) {
    SetError(PMERR_INVALID_PARAMETER);
    return FALSE;
  }
  // Called with no lock held, since destroying the queue takes the lock and runs window
  // procedures.
  if (ThreadQueue()) WinDestroyMsgQueue(ThreadQueue()->hmq);
  ThreadHab() = 0;
  return TRUE;
}

// Reading the error clears it, so a second call answers 0. Code 0x1001 comes back as 0x00081001.
ERRORID WinGetLastError(HAB hab) {
  PM_FAULT_POINT("WinGetLastError", 0);
  ULONG code = t_error;
  t_error = 0;
  // Every error the layer reports has the severity "error" (8) in the high word.
  return code ? MAKEULONG(code, 8) : 0;
}

HMQ WinCreateMsgQueue(HAB hab, LONG cmsg) {
  PM_FAULT_POINT("WinCreateMsgQueue", NULLHANDLE);
  State& s = S();
  std::lock_guard<std::mutex> lk(s.lock);
  if (!hab || hab != ThreadHab()) {
    SetError(PMERR_INVALID_PARAMETER);
    return NULLHANDLE;
  }
  if (ThreadQueue()) {
    SetError(PMERR_MSG_QUEUE_ALREADY_EXISTS);
    return NULLHANDLE;
  }
  (void)&t_guard;  // a thread-local object exists only once the thread uses it
  auto q = std::make_unique<Queue>();
  q->hmq = s.nextQueue++;
  q->hab = hab;
  q->thread = std::this_thread::get_id();
  // Moving the unique_ptr into the map below leaves the Queue at the same address, so this raw
  // pointer stays valid.
  ThreadQueue() = q.get();
  // If the earlier first queue is dead, the new one takes over as the reader of keys when no
  // window has the focus.
  if (!QueueOfHandle(s.firstQueue)) s.firstQueue = q->hmq;
  HMQ hmq = q->hmq;
  s.queues.emplace(hmq, std::move(q));
  return hmq;
}

BOOL WinDestroyMsgQueue(HMQ hmq) {
  PM_FAULT_POINT("WinDestroyMsgQueue", FALSE);
  State& s = S();
  // The handles are copied because destroying windows changes topLevel and must happen without the
  // lock.
  std::vector<HWND> mine;
  {
    std::lock_guard<std::mutex> lk(s.lock);
    Queue* q = QueueOfHandle(hmq);
    if (!q || q != ThreadQueue()) {
      SetError(q ? PMERR_CALL_FROM_WRONG_THREAD : PMERR_INVALID_HMQ);
      return FALSE;
    }
    for (HWND h : s.topLevel)
      if (Find(h)->queue == q) mine.push_back(h);
  }
  // Done while the queue still lives, so that the window procedures can go on posting and sending
  // during their destruction.
  for (HWND h : mine) WinDestroyWindow(h);
  std::lock_guard<std::mutex> lk(s.lock);
  Queue* q = ThreadQueue();
  // From here on posts are refused, and sends to windows still tied to this queue run on the
  // sender's thread.
  q->dead = true;
  q->timers.clear();
  q->posted.clear();
  for (SentItem* item : q->sent) item->done = true;
  q->sent.clear();
  s.sentDone.notify_all();
  // Lets the thread create another queue later and leaves QueueGuard nothing to do.
  ThreadQueue() = nullptr;
  return TRUE;
}

HAB WinQueryAnchorBlock(HWND hwnd) {
  PM_FAULT_POINT("WinQueryAnchorBlock", NULLHANDLE);
  std::lock_guard<std::mutex> lk(S().lock);
  Window* w = Find(hwnd);
  if (!w) {
    SetError(PMERR_INVALID_HWND);
    return NULLHANDLE;
  }
  // This is the anchor block of the thread that owns the window, not that of the caller.
  return w->queue->hab;
}

BOOL WinGetMsg(HAB hab, PQMSG pqmsg, HWND hwndFilter, ULONG msgFilterFirst, ULONG msgFilterLast) {
  PM_FAULT_POINT("WinGetMsg", FALSE);
  Queue* q = ThreadQueue();
  if (!q || !pqmsg) {
    SetError(q ? PMERR_INVALID_PARAMETER : PMERR_NO_MSG_QUEUE);
    return FALSE;
  }
  NextMessage(q, pqmsg, hwndFilter, msgFilterFirst, msgFilterLast, true, true, nullptr, nullptr);
  // NextMessage has filled *pqmsg by now, since it was called to wait without an until.
  return pqmsg->msg != WM_QUIT;
}

BOOL WinPeekMsg(HAB hab, PQMSG pqmsg, HWND hwndFilter, ULONG msgFilterFirst, ULONG msgFilterLast,
                ULONG fl) {
  PM_FAULT_POINT("WinPeekMsg", FALSE);
  Queue* q = ThreadQueue();
  if (!q || !pqmsg) {
    SetError(q ? PMERR_INVALID_PARAMETER : PMERR_NO_MSG_QUEUE);
    return FALSE;
  }
  // Sends waiting for this thread are carried out even when the answer is FALSE.
  return NextMessage(q, pqmsg, hwndFilter, msgFilterFirst, msgFilterLast, (fl & PM_REMOVE) != 0,
                     false, nullptr, nullptr);
}

MRESULT WinDispatchMsg(HAB hab, PQMSG pqmsg) {
  PM_FAULT_POINT("WinDispatchMsg", nullptr);
  // Messages posted to a queue and timers without a window carry no handle; they are dropped here,
  // so the program's loop has to handle them before dispatching.
  if (!pqmsg || !pqmsg->hwnd) return nullptr;
  return CallProc(pqmsg->hwnd, pqmsg->msg, pqmsg->mp1, pqmsg->mp2);
}

BOOL WinPostMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  PM_FAULT_POINT("WinPostMsg", FALSE);
  std::lock_guard<std::mutex> lk(S().lock);
  Queue* q = nullptr;
  if (hwnd) {
    Window* w = Find(hwnd);
    if (!w || w->destroying) {
      SetError(PMERR_INVALID_HWND);
      return FALSE;
    }
    q = w->queue;
  } else {
    // Without a window the message goes to the caller's own queue.
    q = ThreadQueue();
  }
  if (!q || q->dead) {
    SetError(PMERR_NO_MSG_QUEUE);
    return FALSE;
  }
  return PostTo(q, MakeMsg(hwnd, msg, mp1, mp2));
}

BOOL WinPostQueueMsg(HMQ hmq, ULONG msg, MPARAM mp1, MPARAM mp2) {
  PM_FAULT_POINT("WinPostQueueMsg", FALSE);
  std::lock_guard<std::mutex> lk(S().lock);
  Queue* q = QueueOfHandle(hmq);
  if (!q) {
    SetError(PMERR_INVALID_HMQ);
    return FALSE;
  }
  return PostTo(q, MakeMsg(NULLHANDLE, msg, mp1, mp2));
}

MRESULT WinSendMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  PM_FAULT_POINT("WinSendMsg", nullptr);
  std::unique_lock<std::mutex> lk(S().lock);
  Window* w = Find(hwnd);
  if (!w) {
    SetError(PMERR_INVALID_HWND);
    return nullptr;
  }
  Queue* owner = w->queue;
  // A direct call is needed on the owner's own thread, which would otherwise wait for itself. For
  // a dead queue nobody is left to serve the item, so the caller runs the procedure.
  if (owner->thread == std::this_thread::get_id() || owner->dead) {
    lk.unlock();
    return CallProc(hwnd, msg, mp1, mp2);
  }
  SentItem item;
  item.hwnd = hwnd;
  item.msg = msg;
  item.mp1 = mp1;
  item.mp2 = mp2;
  return SendAcross(lk, owner, item);
}

MRESULT WinSendDlgItemMsg(HWND hwndDlg, ULONG idItem, ULONG msg, MPARAM mp1, MPARAM mp2) {
  PM_FAULT_POINT("WinSendDlgItemMsg", nullptr);
  HWND item = WinWindowFromID(hwndDlg, idItem);
  // A null answer may mean that there is no such item or that its procedure returned null.
  return item ? WinSendMsg(item, msg, mp1, mp2) : nullptr;
}

BOOL WinDestroyWindow(HWND hwnd) {
  PM_FAULT_POINT("WinDestroyWindow", FALSE);
  std::unique_lock<std::mutex> lk(S().lock);
  Window* w = Find(hwnd);
  if (!w) {
    SetError(PMERR_INVALID_HWND);
    return FALSE;
  }
  // A procedure that destroys its window again while it is being destroyed gets success and starts
  // no second round.
  if (w->destroying) return TRUE;
  Queue* owner = w->queue;
  // Destruction runs on the owning thread, and the caller waits until it is finished.
  if (owner->thread != std::this_thread::get_id() && !owner->dead) {
    SentItem item;
    item.hwnd = hwnd;
    item.destroy = true;
    SendAcross(lk, owner, item);
    return TRUE;
  }
  lk.unlock();
  DestroyHere(hwnd);
  return TRUE;
}

ULONG WinStartTimer(HAB hab, HWND hwnd, ULONG idTimer, ULONG dtTimeout) {
  PM_FAULT_POINT("WinStartTimer", 0);
  State& s = S();
  std::lock_guard<std::mutex> lk(s.lock);
  Queue* q = ThreadQueue();
  if (hwnd) {
    Window* w = Find(hwnd);
    if (!w || w->destroying) {
      SetError(PMERR_INVALID_HWND);
      return 0;
    }
    // The timer goes to the window's owner, whichever thread starts it, so WM_TIMER arrives where
    // the window's messages are read.
    q = w->queue;
  } else {
    // Timers without a window get an id of their own.
    static ULONG nextId = 0x8000;
    // The caller's id is replaced, so it must keep the returned one to stop the timer. S().lock
    // guards the counter.
    idTimer = nextId++;
  }
  if (!q || q->dead) {
    SetError(PMERR_NO_MSG_QUEUE);
    return 0;
  }
  Clock::time_point due = Clock::now() + std::chrono::milliseconds(dtTimeout);
  // Starting a timer with the same window and id resets it instead of adding a second one.
  for (Timer& t : q->timers) {
    if (t.hwnd == hwnd && t.id == idTimer) {
      t.period = dtTimeout;
      t.due = due;
      // The owner may be asleep until a later deadline, or with none, and must work it out again.
      q->wake.notify_all();
      // 0 means failure, so a timer with id 0 reports 1; the stored id stays 0.
      return idTimer ? idTimer : 1;
    }
  }
  q->timers.push_back(Timer{hwnd, idTimer, dtTimeout, due});
  q->wake.notify_all();
  return idTimer ? idTimer : 1;
}

BOOL WinStopTimer(HAB hab, HWND hwnd, ULONG idTimer) {
  PM_FAULT_POINT("WinStopTimer", FALSE);
  State& s = S();
  std::lock_guard<std::mutex> lk(s.lock);
  // A timer may sit in another thread's queue, so all are searched. WM_TIMER is made on retrieval
  // and not stored, so removing the entry leaves no message of it in the queue.
  for (auto& [hmq, q] : s.queues) {
    auto& ts = q->timers;
    auto it = std::find_if(ts.begin(), ts.end(),
                           [&](const Timer& t) { return t.hwnd == hwnd && t.id == idTimer; });
    if (it != ts.end()) {
      ts.erase(it);
      return TRUE;
    }
  }
  SetError(PMERR_INVALID_PARAMETER);
  return FALSE;
}
