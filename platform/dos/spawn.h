// Starting host programs for DosExecPgm and DosStartSession, and carrying a
// child's 16-bit result code back past the host's 8-bit exit status.
#pragma once
#include <sys/types.h>
#include <string>
#include <vector>
#include "os2/os2def.h"

namespace os2 {

// Name of the environment variable that tells a child of this layer where to
// report its result: "FD,PID". Only the process with that pid writes to FD.
inline constexpr const char kResultChannelVar[] = "OS2_RESULT_CHANNEL";

// The argument string split as the platform's C runtime splits a command line.
std::vector<std::string> SplitArguments(const char* args);

struct ChildProcess {
  pid_t pid = -1;
  int resultFd = -1;  // read end of the result channel
};

struct ChildEnd {
  ULONG codeTerminate;  // TC_EXIT, TC_TRAP or TC_KILLPROCESS
  ULONG codeResult;     // result code (TC_EXIT); signal number otherwise
  int signal;           // the host signal that ended the child, or 0
};

// Set by WinInitialize: this process is a Presentation Manager program, and
// when it is on a terminal its windows own that screen.
void SetPresentationManagerProcess();
bool IsPresentationManagerProcess();

// A foreground session started on the terminal owns the screen while it runs:
// the starting program's windows are in the background meanwhile and draw
// nothing. When the session has ended, the screen comes back once the program
// shows something again (the session's end has left the full screen).
void ForegroundSessionStarted();
void ForegroundSessionEnded();
bool ScreenWithForegroundSession();
// True while the screen came back from a session and has not been drawn anew;
// TakeScreenBack ends that.
bool ScreenBackFromSession();
void TakeScreenBack();

// Starts the host executable hostPath with the given arguments (argv[0] is the
// host path). envBlock: nullptr inherits the environment, else NAME=VALUE
// strings closed by an empty one. noScreen: the child's standard output and
// error that are a terminal go nowhere instead. endsWithCaller: the child is
// ended when the calling thread ends (a synchronous start, whose caller waits
// for it: a killed parent leaves no child running on). Answers 0 or the
// platform's error code of a failed start (the program cannot be executed).
APIRET SpawnProgram(const std::string& hostPath, const std::vector<std::string>& args,
                    const char* envBlock, ChildProcess* child, bool noScreen = false,
                    bool endsWithCaller = false);

// Waits for the child to end and releases its channel.
ChildEnd WaitProgram(ChildProcess* child);

}  // namespace os2
