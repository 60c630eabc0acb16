// The running program as the platform sees it.
#pragma once

namespace os2 {
// The full platform path of the running executable ("D:\INSTTEMP.ZQM\ZQMTUPCK.EXE"),
// made from the host path of /proc/self/exe through the drive table at start-up.
// argv[0] reads the same. When the executable lies outside every drive, both
// are its full host path.
const char* ProgramPath();
}  // namespace os2
