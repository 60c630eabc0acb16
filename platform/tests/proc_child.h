// A test program of the layer doubles as the child it starts: with
// PROC_TEST_CHILD set, a static initializer does what the variable says and
// ends the process through DosExit before any test runs.
//   exit:N            DosExit(EXIT_PROCESS, N)
//   bootdrive         DosExit with the QSV_BOOT_DRIVE answer
//   exec:PATH         DosExecPgm of PATH, DosExit with its return code
//   pmexec:PATH       the same from a Presentation Manager program (WinInitialize first)
#pragma once
#include <os2.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace proctest {

inline std::string SelfPath() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n < 0) return {};
  buf[n] = 0;
  return buf;
}

inline int RunChildMode() {
  const char* mode = std::getenv("PROC_TEST_CHILD");
  if (!mode) return 0;
  if (std::strncmp(mode, "exit:", 5) == 0) DosExit(EXIT_PROCESS, static_cast<ULONG>(std::strtoul(mode + 5, nullptr, 10)));
  if (std::strcmp(mode, "bootdrive") == 0) {
    ULONG drive = 0;
    APIRET rc = DosQuerySysInfo(QSV_BOOT_DRIVE, QSV_BOOT_DRIVE, &drive, sizeof drive);
    DosExit(EXIT_PROCESS, rc ? 200 + rc : drive);
  }
  bool pm = std::strncmp(mode, "pmexec:", 7) == 0;
  if (pm) {
    if (!WinInitialize(0)) DosExit(EXIT_PROCESS, 98);
    mode += 2;
  }
  if (std::strncmp(mode, "exec:", 5) == 0) {
    char args[512] = {0};
    std::strncpy(args, mode + 5, sizeof args - 2);
    RESULTCODES res{};
    char failName[80];
    APIRET rc = DosExecPgm(failName, sizeof failName, EXEC_SYNC, args, nullptr, &res, mode + 5);
    DosExit(EXIT_PROCESS, rc);
  }
  DosExit(EXIT_PROCESS, 99);
  return 0;
}

}  // namespace proctest
