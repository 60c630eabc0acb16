// DosExecPgm and DosExit, and the host side of starting a program (spawn.h).
//
// A child of this layer reports its 16-bit result code through an inherited
// pipe named in OS2_RESULT_CHANNEL ("FD,PID"): DosExit writes the code there
// before the process ends, and the parent prefers it to the host exit status
// when its low 8 bits agree with that status. The pid in the variable keeps a
// grandchild that inherits the variable from writing into its grandparent's
// channel; the parent reads the channel without blocking once the child has
// ended, so a grandchild that still holds the pipe delays nothing.
#include "os2/dosproc.h"
#include "os2/errors.h"
#include "dos/spawn.h"
#include "internal/faults.h"
#include "internal/hostcharset.h"
#include "internal/hostpath.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace os2 {

std::vector<std::string> SplitArguments(const char* args) {
  std::vector<std::string> out;
  if (!args) return out;
  const char* p = args;
  for (;;) {
    while (*p == ' ' || *p == '\t') ++p;
    if (!*p) break;
    std::string arg;
    bool quoted = false;
    for (;;) {
      size_t slashes = 0;
      while (*p == '\\') { ++slashes; ++p; }
      if (*p == '"') {
        arg.append(slashes / 2, '\\');
        if (slashes % 2) arg += '"';
        else quoted = !quoted;
        ++p;
        continue;
      }
      arg.append(slashes, '\\');
      if (!*p) break;
      if (!quoted && (*p == ' ' || *p == '\t')) break;
      arg += *p++;
    }
    out.push_back(std::move(arg));
  }
  return out;
}

namespace {

// Writes v as exactly 10 decimal digits; async-signal-safe.
void PutDigits(char* at, unsigned long v) {
  for (int i = 9; i >= 0; --i) {
    at[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
}

bool IsChannelVar(const char* entry) {
  size_t n = sizeof(kResultChannelVar) - 1;
  return std::strncmp(entry, kResultChannelVar, n) == 0 && entry[n] == '=';
}

// Our own channel to our parent (when we are a child of the layer) is for us
// alone: the programs we start must not inherit it.
void KeepOwnChannelFromChildren() {
  const char* channel = std::getenv(kResultChannelVar);
  if (!channel) return;
  char* end = nullptr;
  long fd = std::strtol(channel, &end, 10);
  if (!end || *end != ',' || fd < 0) return;
  if (std::strtol(end + 1, nullptr, 10) != static_cast<long>(getpid())) return;
  fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
}

std::atomic<bool> g_presentationManager{false};
std::atomic<int> g_foregroundSessions{0};
std::atomic<bool> g_screenBack{false};

}  // namespace

void SetPresentationManagerProcess() { g_presentationManager.store(true); }
bool IsPresentationManagerProcess() { return g_presentationManager.load(); }

void ForegroundSessionStarted() { g_foregroundSessions.fetch_add(1); }
void ForegroundSessionEnded() {
  g_screenBack.store(true);
  g_foregroundSessions.fetch_sub(1);
}
bool ScreenWithForegroundSession() { return g_foregroundSessions.load() > 0; }
bool ScreenBackFromSession() { return g_screenBack.load(); }
void TakeScreenBack() { g_screenBack.store(false); }

APIRET SpawnProgram(const std::string& hostPath, const std::vector<std::string>& args,
                    const char* envBlock, ChildProcess* child, bool noScreen,
                    bool endsWithCaller) {
  KeepOwnChannelFromChildren();
  int errPipe[2];
  int resPipe[2];
  if (pipe2(errPipe, O_CLOEXEC) != 0) return ErrorFromErrno(errno);
  if (pipe2(resPipe, O_CLOEXEC) != 0) {
    int e = errno;
    close(errPipe[0]);
    close(errPipe[1]);
    return ErrorFromErrno(e);
  }

  // Everything the child needs is built before fork: after it the child only
  // makes async-signal-safe calls.
  // The arguments and the environment go to the host in its character set;
  // the layer's own host paths are host text already.
  std::vector<std::string> hostArgs;
  hostArgs.reserve(args.size());
  for (const auto& a : args) hostArgs.push_back(TextToHost(a));
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(hostPath.c_str()));
  for (const auto& a : hostArgs) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> shArgv;  // for a script without an interpreter line
  shArgv.push_back(const_cast<char*>("/bin/sh"));
  shArgv.insert(shArgv.end(), argv.begin(), argv.end());

  std::vector<std::string> hostEnv;
  auto takeVar = [&](const char* e) {
    if (!IsChannelVar(e)) hostEnv.push_back(IsHostVariable(e) ? std::string(e) : TextToHost(e));
  };
  if (envBlock) {
    for (const char* e = envBlock; *e; e += std::strlen(e) + 1) takeVar(e);
  } else {
    for (char** e = environ; e && *e; ++e) takeVar(*e);
  }
  std::vector<char*> envp;
  for (auto& e : hostEnv) envp.push_back(e.data());
  std::string channel = std::string(kResultChannelVar) + "=" + std::to_string(resPipe[1]) + ",";
  size_t pidAt = channel.size();
  channel.append(10, '0');
  envp.push_back(channel.data());
  envp.push_back(nullptr);

  // Decided before fork: isatty is not async-signal-safe.
  int nowhere = -1;
  bool quietOut = false, quietErr = false;
  if (noScreen) {
    quietOut = isatty(STDOUT_FILENO);
    quietErr = isatty(STDERR_FILENO);
    if (quietOut || quietErr) nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
  }

  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    int e = errno;
    for (int fd : {errPipe[0], errPipe[1], resPipe[0], resPipe[1], nowhere})
      if (fd >= 0) close(fd);
    return ErrorFromErrno(e);
  }
  if (pid == 0) {
    // A parent already gone before the request took hold is not waited for.
    if (endsWithCaller && (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)) _exit(127);
    PutDigits(channel.data() + pidAt, static_cast<unsigned long>(getpid()));
    fcntl(resPipe[1], F_SETFD, 0);
    if (nowhere >= 0) {
      if (quietOut) dup2(nowhere, STDOUT_FILENO);
      if (quietErr) dup2(nowhere, STDERR_FILENO);
    }
    execve(argv[0], argv.data(), envp.data());
    int e = errno;
    if (e == ENOEXEC) {
      execve(shArgv[0], shArgv.data(), envp.data());
      e = errno;
    }
    ssize_t ignored = write(errPipe[1], &e, sizeof e);
    (void)ignored;
    _exit(127);
  }
  close(errPipe[1]);
  close(resPipe[1]);
  if (nowhere >= 0) close(nowhere);
  int execErr = 0;
  ssize_t n;
  do {
    n = read(errPipe[0], &execErr, sizeof execErr);
  } while (n < 0 && errno == EINTR);
  close(errPipe[0]);
  if (n == static_cast<ssize_t>(sizeof execErr)) {
    int st;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
    close(resPipe[0]);
    if (execErr == ENOEXEC) return ERROR_BAD_EXE_FORMAT;
    return ErrorFromErrno(execErr);
  }
  child->pid = pid;
  child->resultFd = resPipe[0];
  return NO_ERROR;
}

ChildEnd WaitProgram(ChildProcess* child) {
  int st = 0;
  while (waitpid(child->pid, &st, 0) < 0 && errno == EINTR) {}
  uint32_t reported = 0;
  bool haveReport = false;
  if (child->resultFd >= 0) {
    fcntl(child->resultFd, F_SETFL, O_NONBLOCK);
    ssize_t n = read(child->resultFd, &reported, sizeof reported);
    haveReport = n == static_cast<ssize_t>(sizeof reported);
    close(child->resultFd);
    child->resultFd = -1;
  }
  child->pid = -1;
  if (WIFEXITED(st)) {
    ULONG code = static_cast<ULONG>(WEXITSTATUS(st));
    if (haveReport && (reported & 0xff) == code) code = reported & 0xffff;
    return {TC_EXIT, code, 0};
  }
  int sig = WIFSIGNALED(st) ? WTERMSIG(st) : SIGKILL;
  bool trap = sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE || sig == SIGABRT;
  return {static_cast<ULONG>(trap ? TC_TRAP : TC_KILLPROCESS), static_cast<ULONG>(sig), sig};
}

}  // namespace os2

APIRET DosExecPgm(PCHAR pObjname, LONG cbObjname, ULONG execFlag, PCSZ pArg, PCSZ pEnv,
                  PRESULTCODES pRes, PCSZ pName) {
  OS2_FAULT_POINT("DosExecPgm");
  if (!pName || !pRes) return ERROR_INVALID_PARAMETER;
  // Only the synchronous start is carried out; no program asks for another.
  if (execFlag != EXEC_SYNC) return ERROR_INVALID_FUNCTION;
  auto failName = [&](APIRET rc) {
    if (pObjname && cbObjname > 0) {
      std::strncpy(pObjname, pName, static_cast<size_t>(cbObjname) - 1);
      pObjname[cbObjname - 1] = '\0';
    }
    return rc;
  };
  std::string host;
  APIRET rc = os2::MapPath(pName, os2::Lookup::Existing, host);
  if (rc != NO_ERROR) return failName(rc);
  struct stat sb;
  if (stat(host.c_str(), &sb) != 0) return failName(os2::ErrorFromErrno(errno));
  if (S_ISDIR(sb.st_mode)) return failName(ERROR_ACCESS_DENIED);

  const char* argString = nullptr;
  if (pArg) argString = pArg + std::strlen(pArg) + 1;
  // A text-mode program started by a Presentation Manager program runs
  // without a screen of its own: on the terminal its text would land among
  // the windows, which on the platform it never does.
  os2::ChildProcess child;
  rc = os2::SpawnProgram(host, os2::SplitArguments(argString), pEnv, &child,
                         os2::IsPresentationManagerProcess(), /*endsWithCaller=*/true);
  if (rc != NO_ERROR) return failName(rc);
  os2::ChildEnd end = os2::WaitProgram(&child);
  pRes->codeTerminate = end.codeTerminate;
  pRes->codeResult = end.codeTerminate == TC_EXIT ? end.codeResult : 0;
  return NO_ERROR;
}

// DosExit has no result to fail with, so it has no fault point.
void DosExit(ULONG action, ULONG result) {
  if (action == EXIT_THREAD) pthread_exit(nullptr);
  const char* channel = std::getenv(os2::kResultChannelVar);
  if (channel) {
    char* end = nullptr;
    long fd = std::strtol(channel, &end, 10);
    if (end && *end == ',') {
      long pid = std::strtol(end + 1, nullptr, 10);
      if (pid == static_cast<long>(getpid()) && fd >= 0) {
        uint32_t code = result & 0xffff;
        ssize_t ignored = write(static_cast<int>(fd), &code, sizeof code);
        (void)ignored;
        close(static_cast<int>(fd));
      }
    }
  }
  std::exit(static_cast<int>(result & 0xff));
}
