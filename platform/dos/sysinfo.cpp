// DosQuerySysInfo: system values, one ULONG each.
#include "os2/dosproc.h"
#include "os2/errors.h"
#include "internal/faults.h"
#include "internal/hostpath.h"

#include <sched.h>
#include <sys/sysinfo.h>
#include <time.h>
#include <unistd.h>

namespace {

// The boot drive is the drive that maps the host's root; a table without one
// boots from C:, the platform's usual boot drive.
ULONG BootDrive() {
  // Drives are numbered from 1 for A, so a table that maps the host's root to 'C' gives 'C' - 'A'
  // + 1 = 3, the same number as the fallback.
  for (const auto& d : os2::DriveTable())
    if (d.hostDir == "/") return static_cast<ULONG>(d.letter - 'A' + 1);
  return 3;
}

// Saturates instead of wrapping: 8 GiB is 0x200000000, which a plain cast would turn into 0, while
// this reports 0xffffffff.
ULONG Clamp(unsigned long long v) { return v > 0xffffffffull ? 0xffffffffu : static_cast<ULONG>(v); }

ULONG Value(ULONG index) {
  struct sysinfo si{};
  switch (index) {
    case QSV_MAX_PATH_LENGTH: return CCHMAXPATH;
    case QSV_MAX_TEXT_SESSIONS: return 16;
    case QSV_MAX_PM_SESSIONS: return 16;
    case QSV_MAX_VDM_SESSIONS: return 0;
    case QSV_BOOT_DRIVE: return BootDrive();
    case QSV_DYN_PRI_VARIATION: return 1;
    case QSV_MAX_WAIT: return 3;
    case QSV_MIN_SLICE: return 32;
    case QSV_MAX_SLICE: return 248;
    case QSV_PAGE_SIZE: return static_cast<ULONG>(sysconf(_SC_PAGESIZE));
    case QSV_VERSION_MAJOR: return 20;
    case QSV_VERSION_MINOR: return 40;
    case QSV_VERSION_REVISION: return 0;
    case QSV_MS_COUNT: {
      timespec ts{};
      clock_gettime(CLOCK_MONOTONIC, &ts);
      // The count wraps to 0 after 2^32 ms, about 49.7 days; setting the wall clock does not
      // disturb it.
      return static_cast<ULONG>(ts.tv_sec * 1000ull + ts.tv_nsec / 1000000);
    }
    case QSV_TIME_LOW: return static_cast<ULONG>(static_cast<unsigned long long>(time(nullptr)));
    case QSV_TIME_HIGH: return static_cast<ULONG>(static_cast<unsigned long long>(time(nullptr)) >> 32);
    case QSV_TOTPHYSMEM:
    case QSV_TOTRESMEM:
    case QSV_TOTAVAILMEM:
    case QSV_MAXPRMEM:
    case QSV_MAXSHMEM:
      sysinfo(&si);
      // totalram and freeram count units of mem_unit bytes; the 1ull makes the product 64 bits
      // wide before Clamp sees it.
      if (index == QSV_TOTPHYSMEM) return Clamp(1ull * si.totalram * si.mem_unit);
      if (index == QSV_TOTRESMEM) return 0;
      return Clamp(1ull * si.freeram * si.mem_unit);
    case QSV_TIMER_INTERVAL: return 310;  // tenths of a millisecond
    case QSV_MAX_COMP_LENGTH: return 255;
    case QSV_NUMPROCESSORS: {
      // The processors this process may use (taskset, a container's share),
      // not every processor of the machine.
      cpu_set_t set;
      CPU_ZERO(&set);
      if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<ULONG>(CPU_COUNT(&set));
      // Reached when the affinity call fails, as it does if the kernel's processor mask is larger
      // than cpu_set_t.
      long n = sysconf(_SC_NPROCESSORS_ONLN);
      return n > 0 ? static_cast<ULONG>(n) : 1;
    }
  }
  // An index without a case still fills its slot in the caller's buffer, with 0.
  return 0;
}

}  // namespace

APIRET DosQuerySysInfo(ULONG iStart, ULONG iLast, PVOID pBuf, ULONG cbBuf) {
  OS2_FAULT_POINT("DosQuerySysInfo");
  if (!pBuf || iStart < 1 || iLast > QSV_MAX || iStart > iLast) return ERROR_INVALID_PARAMETER;
  // Checked before anything is written: indexes 5 to 7 need 3 * sizeof(ULONG) bytes. The range
  // check above keeps the subtraction from wrapping.
  if (cbBuf < (iLast - iStart + 1) * sizeof(ULONG)) return ERROR_BUFFER_OVERFLOW;
  ULONG* out = static_cast<ULONG*>(pBuf);
  for (ULONG i = iStart; i <= iLast; ++i) *out++ = Value(i);
  return NO_ERROR;
}
