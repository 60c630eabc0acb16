// DosStartSession: a session is a host process started like DosExecPgm's
// child, but asynchronously. A watcher thread waits for it and, for a related
// child session with a termination queue, writes the end notice to that queue
// of this process. The notice is looked up by name when the session ends, so a
// queue that was never created just receives nothing.
#include "os2/dosproc.h"
#include "os2/errors.h"
#include "dos/queues.h"
#include "dos/spawn.h"
#include "internal/faults.h"
#include "internal/hostpath.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

namespace {

std::atomic<ULONG> g_nextSession{1};

// Offsets of the fields in the platform's own layout (32-bit pointers), which
// is what Length counts.
constexpr USHORT kLenToTermQ = 24;
constexpr USHORT kLenToInherit = 30;
constexpr USHORT kLenToType = 32;

}  // namespace

APIRET DosStartSession(PSTARTDATA psd, PULONG pidSession, PPID ppid) {
  OS2_FAULT_POINT("DosStartSession");
  if (!psd || !pidSession || !ppid) return ERROR_INVALID_PARAMETER;
  if (psd->Length < kLenToTermQ) return ERROR_INVALID_PARAMETER;
  if (psd->Related > SSF_RELATED_CHILD) return ERROR_SMG_INVALID_RELATED_OPT;
  if (psd->FgBg > SSF_FGBG_BACK) return ERROR_INVALID_PARAMETER;
  if (psd->Length >= kLenToType && psd->SessionType > SSF_TYPE_VDM)
    return ERROR_SMG_INVALID_PROGRAM_TYPE;
  // Starting a command shell (no program name) is not something our programs do.
  if (!psd->PgmName || !*psd->PgmName) return ERROR_INVALID_PARAMETER;

  std::string host;
  APIRET rc = os2::MapPath(psd->PgmName, os2::Lookup::Existing, host);
  if (rc != NO_ERROR) return rc;
  struct stat sb;
  if (stat(host.c_str(), &sb) != 0) return os2::ErrorFromErrno(errno);
  if (S_ISDIR(sb.st_mode)) return ERROR_ACCESS_DENIED;

  const char* env = nullptr;
  if (psd->Length >= kLenToInherit && psd->Environment)
    env = reinterpret_cast<const char*>(psd->Environment);
  std::string termQ;
  if (psd->Related == SSF_RELATED_CHILD && psd->TermQ)
    termQ = reinterpret_cast<const char*>(psd->TermQ);

  // On the terminal a foreground session has the screen from its start on, so
  // that nothing this program still draws lands over what the session shows.
  bool foreground = psd->FgBg == SSF_FGBG_FORE && isatty(STDOUT_FILENO);
  if (foreground) os2::ForegroundSessionStarted();
  os2::ChildProcess child;
  rc = os2::SpawnProgram(host, os2::SplitArguments(reinterpret_cast<const char*>(psd->PgmInputs)),
                         env, &child);
  if (rc != NO_ERROR) {
    if (foreground) os2::ForegroundSessionEnded();
    return rc;
  }

  ULONG session = g_nextSession.fetch_add(1);
  *pidSession = session;
  *ppid = static_cast<PID>(child.pid);
  std::thread([child, session, termQ, foreground]() mutable {
    pid_t pid = child.pid;
    os2::ChildEnd end = os2::WaitProgram(&child);
    if (foreground) os2::ForegroundSessionEnded();
    if (termQ.empty()) return;
    ULONG result = end.codeTerminate == TC_EXIT ? end.codeResult : 128 + end.codeResult;
    std::unique_ptr<ULONG[]> notice(new ULONG[1]);
    notice[0] = MAKEULONG(static_cast<USHORT>(session), static_cast<USHORT>(result));
    os2::WriteOwnedElement(termQ, 0, std::move(notice), sizeof(ULONG), pid);
  }).detach();

  // The session runs either way; without a terminal it cannot be the
  // foreground one, and the platform's answer for that is 457.
  if (psd->FgBg == SSF_FGBG_FORE && !foreground) return ERROR_SMG_START_IN_BACKGROUND;
  return NO_ERROR;
}
