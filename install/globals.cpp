// INSTALL's process-wide state (see install.h for who writes what, and when).
#include "install.h"

InstallOptions installOptions;
HAB hab = NULLHANDLE;
HMQ hmqMain = NULLHANDLE;
HWND hwndProgress = NULLHANDLE;
std::atomic<ULONG> fInstallDone{0};
ULONG ulExitCode = 0;
CHAR szProgramPath[CCH_PATHBUF];
CHAR szSourceDir[CCH_PATHBUF];
ULONG ulArgCount = 0;
PSZ* papszArgs = NULL;
