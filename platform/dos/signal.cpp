// DosSetSigHandler over SIGINT.
//
// The host signal handler only writes a byte to a pipe; a thread of the layer
// reads it and calls the program's handler there. So the program's handler
// never runs inside an interrupted call of another thread (the layer's calls
// hold locks and are not safe to enter from a host signal handler), and the
// interrupted calls are restarted (SA_RESTART) rather than failing.
#include "os2/dossignal.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "internal/faults.h"
#include "internal/hostpath.h"
#include "os2/errors.h"

namespace {

struct SigState {
  PFNSIGHANDLER pfn = nullptr;
  USHORT fAction = SIGA_KILL;
  bool held = false;     // delivered, not yet acknowledged
  bool pending = false;  // arrived while held
};

std::mutex g_lock;
SigState g_ctrlc;
SigState g_ctrlbreak;  // settable; the host never raises it
int g_pipe[2] = {-1, -1};
bool g_started = false;

void OnSigint(int) {
  int saved = errno;
  char c = 'c';
  ssize_t n = ::write(g_pipe[1], &c, 1);
  (void)n;
  errno = saved;
}

// Ends the process as the host's own Ctrl+C would.
[[noreturn]] void EndByCtrlC() {
  ::signal(SIGINT, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(SIGINT);
  ::_exit(128 + SIGINT);
}

void Dispatch() {
  for (;;) {
    PFNSIGHANDLER pfn;
    {
      std::lock_guard<std::mutex> guard(g_lock);
      switch (g_ctrlc.fAction) {
        case SIGA_ACCEPT:
          if (g_ctrlc.held) {
            g_ctrlc.pending = true;
            return;
          }
          g_ctrlc.held = true;
          pfn = g_ctrlc.pfn;
          break;
        case SIGA_KILL:
          EndByCtrlC();
        default:  // ignore, error
          return;
      }
    }
    pfn(0, SIG_CTRLC);
    std::lock_guard<std::mutex> guard(g_lock);
    // An acknowledgement from inside the handler may have released a held one.
    if (g_ctrlc.held || !g_ctrlc.pending) return;
    g_ctrlc.pending = false;
  }
}

void* Watcher(void*) {
  for (;;) {
    char c;
    ssize_t n = ::read(g_pipe[0], &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return nullptr;
    Dispatch();
  }
}

// A forked child has no watcher thread: it starts over with the host default,
// as a new process of the platform would.
void BeforeFork() { g_lock.lock(); }
void AfterForkParent() { g_lock.unlock(); }
void AfterForkChild() {
  if (g_started) {
    ::signal(SIGINT, SIG_DFL);
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
    g_started = false;
  }
  g_ctrlc = SigState{};
  g_ctrlbreak = SigState{};
  g_lock.unlock();
}

// Called with g_lock held.
APIRET StartLocked() {
  if (g_started) return NO_ERROR;
  static bool registered = false;
  if (!registered) {
    pthread_atfork(BeforeFork, AfterForkParent, AfterForkChild);
    registered = true;
  }
  if (::pipe2(g_pipe, O_CLOEXEC) != 0) return os2::ErrorFromErrno(errno);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // The watcher must not take SIGINT itself while it runs the handler.
  sigset_t set, old;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, &old);
  pthread_t tid;
  int err = pthread_create(&tid, &attr, Watcher, nullptr);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  pthread_attr_destroy(&attr);
  if (err != 0) {
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
    return os2::ErrorFromErrno(err);
  }
  struct sigaction sa = {};
  sa.sa_handler = OnSigint;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &sa, nullptr);
  g_started = true;
  return NO_ERROR;
}

}  // namespace

APIRET16 DosSetSigHandler(PFNSIGHANDLER pfnSigHandler, PFNSIGHANDLER* ppfnPrev, PUSHORT pfAction,
                          USHORT fAction, USHORT usSigNum) {
  OS2_FAULT_POINT("DosSetSigHandler");
  if (usSigNum != SIG_CTRLC && usSigNum != SIG_CTRLBREAK) return ERROR_INVALID_SIGNAL_NUMBER;
  if (fAction > SIGA_ACKNOWLEDGE || (fAction == SIGA_ACCEPT && !pfnSigHandler))
    return ERROR_INVALID_PARAMETER;
  bool redeliver = false;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    SigState& st = usSigNum == SIG_CTRLC ? g_ctrlc : g_ctrlbreak;
    if (fAction == SIGA_ACKNOWLEDGE) {
      st.held = false;
      if (st.pending && usSigNum == SIG_CTRLC) {
        st.pending = false;
        redeliver = true;
      }
    } else {
      if (usSigNum == SIG_CTRLC) {
        APIRET rc = StartLocked();
        if (rc != NO_ERROR) return static_cast<APIRET16>(rc);
      }
      if (ppfnPrev) *ppfnPrev = st.pfn;
      if (pfAction) *pfAction = st.fAction;
      st.pfn = fAction == SIGA_ACCEPT ? pfnSigHandler : nullptr;
      st.fAction = fAction;
      st.held = false;
      st.pending = false;
    }
  }
  // A Ctrl+C held while the handler was busy is handed to the watcher again.
  if (redeliver && g_pipe[1] >= 0) {
    char c = 'c';
    ssize_t n = ::write(g_pipe[1], &c, 1);
    (void)n;
  }
  return NO_ERROR;
}
