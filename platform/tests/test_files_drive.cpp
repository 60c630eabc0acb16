// Drives: whole-drive opens and device parameters per class, free space with
// and without a cap.
#include <sys/statvfs.h>

#include "tests/files_fixture.h"

namespace {

// Maps seven drive letters, six of them to the same host directory, so that only the class and
// options in the map tell those apart, and checks how whole-drive handles, the device-parameter
// request and the free-space query answer. SetUp runs the base fixture first because the map is
// built from root_. Params wraps OpenDrive, the request and the close, so a test gets one code for
// the whole path. The free-space query needs no handle and takes drives by number, 3 for C: and 4
// for D:.
class Drives : public TempDrives {
 protected:
  void SetUp() override {
    TempDrives::SetUp();
    Map("C:=" + root_ + ";D:=" + root_ + ",fixed,free=1500000;E:=" + root_ +
        ",removable;A:=" + root_ + ",floppy;F:=" + root_ + ",cdrom;G:=" + root_ +
        ",remote;H:=" + root_ + "/absent");
  }
  // The bare drive name with OPEN_FLAGS_DASD asks for the drive itself, not a file on it. On
  // NO_ERROR the caller owns the handle and must close it.
  APIRET OpenDrive(const char* name, HFILE* hf) {
    ULONG action;
    return DosOpen(name, hf, &action, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS,
                   OPEN_FLAGS_DASD | OPEN_FLAGS_FAIL_ON_ERROR | OPEN_SHARE_DENYNONE |
                       OPEN_ACCESS_READONLY,
                   nullptr);
  }
  APIRET Params(const char* name, BIOSPARAMETERBLOCK& bpb) {
    HFILE hf;
    APIRET rc = OpenDrive(name, &hf);
    // A failed open leaves no handle to close, and bpb keeps its old contents.
    if (rc) return rc;
    BYTE which = 1;
    ULONG cbParm = sizeof which, cbData = sizeof bpb;
    rc = DosDevIOCtl(hf, IOCTL_DISK, DSK_GETDEVICEPARAMS, &which, sizeof which, &cbParm, &bpb,
                     sizeof bpb, &cbData);
    // The close happens whether or not the request succeeded, and its own result does not replace
    // rc.
    DosClose(hf);
    return rc;
  }
};

}  // namespace

TEST_F(Drives, DeviceParametersPerClass) {
  static_assert(sizeof(BIOSPARAMETERBLOCK) == 36);
  BIOSPARAMETERBLOCK bpb;
  ASSERT_EQ(Params("C:", bpb), NO_ERROR);
  EXPECT_EQ(+bpb.bDeviceType, DEVTYPE_FIXED);
  EXPECT_EQ(+bpb.fsDeviceAttr & 0x0003, 0x0001);  // not removable, no change line

  ASSERT_EQ(Params("e:", bpb), NO_ERROR);
  EXPECT_EQ(+bpb.bDeviceType, DEVTYPE_FIXED);
  // The device type is the same as for C:, so these two bits are what separates a removable drive
  // from a fixed one.
  EXPECT_EQ(+bpb.fsDeviceAttr & 0x0003, 0x0002);  // change line: not a fixed disk

  ASSERT_EQ(Params("A:", bpb), NO_ERROR);
  EXPECT_EQ(+bpb.bDeviceType, DEVTYPE_35);
  EXPECT_EQ(+bpb.cHeads, 2);

  ASSERT_EQ(Params("F:", bpb), NO_ERROR);
  // The exact type of a CD-ROM is left open; it just has to be neither of these two.
  EXPECT_NE(+bpb.bDeviceType, DEVTYPE_FIXED);
  EXPECT_NE(+bpb.bDeviceType, DEVTYPE_UNKNOWN);

  HFILE hf;
  EXPECT_EQ(OpenDrive("G:", &hf), (APIRET)ERROR_NOT_SUPPORTED);  // network drive
  EXPECT_EQ(OpenDrive("H:", &hf), (APIRET)ERROR_NOT_READY);      // nothing behind it
  EXPECT_EQ(OpenDrive("Q:", &hf), (APIRET)ERROR_INVALID_DRIVE);

  // Only whole-drive handles answer, and only the device-parameters request.
  ASSERT_EQ(OpenDrive("C:", &hf), NO_ERROR);
  BYTE which = 1;
  ULONG cbParm = 1, cbData = sizeof bpb;
  EXPECT_EQ(DosDevIOCtl(hf, IOCTL_DISK, 0x44, &which, 1, &cbParm, &bpb, sizeof bpb, &cbData),
            (APIRET)ERROR_NOT_SUPPORTED);
  ULONG n;
  // The handle was opened for reading, yet it gives no access to the drive's raw contents.
  EXPECT_EQ(DosRead(hf, &bpb, 1, &n), (APIRET)ERROR_ACCESS_DENIED);
  DosClose(hf);
  WriteHost("plain", "x");
  ASSERT_EQ(OpenExisting("C:\\plain", &hf, OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE), NO_ERROR);
  EXPECT_NE(DosDevIOCtl(hf, IOCTL_DISK, DSK_GETDEVICEPARAMS, &which, 1, &cbParm, &bpb,
                        sizeof bpb, &cbData),
            NO_ERROR);
  DosClose(hf);
}

TEST_F(Drives, FreeSpaceIsExactUnderACapAndHostsOtherwise) {
  FSALLOCATE fa;
  ASSERT_EQ(DosQueryFSInfo(4, FSIL_ALLOC, &fa, sizeof fa), NO_ERROR);  // D:
  // The cast comes first so that the product is formed in 64 bits. 1500000 is not a multiple of
  // 512 (2929 sectors make 1499648), so an exact answer needs a sector size other than the 512
  // expected for C:.
  EXPECT_EQ(static_cast<unsigned long long>(+fa.cUnitAvail) * +fa.cSectorUnit * +fa.cbSector,
            1500000ull);
  EXPECT_GE(static_cast<unsigned long long>(+fa.cUnit), +fa.cUnitAvail);

  ASSERT_EQ(DosQueryFSInfo(3, FSIL_ALLOC, &fa, sizeof fa), NO_ERROR);  // C: uncapped
  struct statvfs vfs;
  ASSERT_EQ(statvfs(root_.c_str(), &vfs), 0);
  // f_bavail counts the blocks open to unprivileged users, in units of f_frsize.
  unsigned long long host = static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_frsize;
  unsigned long long got =
      static_cast<unsigned long long>(fa.cUnitAvail) * fa.cSectorUnit * fa.cbSector;
  unsigned long long unit = static_cast<unsigned long long>(fa.cSectorUnit) * fa.cbSector;
  EXPECT_EQ(+fa.cbSector, 512);
  // Other processes write meanwhile: allow a few megabytes of drift.
  EXPECT_LE(got, host + (8ull << 20));
  // Free space is reported in whole units, so rounding down may lose up to one unit; adding it
  // back keeps the lower bound fair.
  EXPECT_GE(got + unit + (8ull << 20), host);

  // Drives count from 1 for A:, so 17 is Q:, which the map lacks.
  EXPECT_EQ(DosQueryFSInfo(17, FSIL_ALLOC, &fa, sizeof fa), (APIRET)ERROR_INVALID_DRIVE);
  EXPECT_EQ(DosQueryFSInfo(3, 7, &fa, sizeof fa), (APIRET)ERROR_INVALID_LEVEL);
  EXPECT_EQ(DosQueryFSInfo(3, FSIL_ALLOC, &fa, 10), (APIRET)ERROR_BUFFER_OVERFLOW);
}
