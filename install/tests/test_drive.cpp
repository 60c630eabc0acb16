// QueryDriveClass, QueryFreeSpace, QueryInstallDir, QueryBootDrive over the
// drive table of boot_env.h. The choice among several drives (FindWorkDrive)
// is run end to end, one drive table per run, in tests/test_install_drives.cpp.
#include <gtest/gtest.h>

#include "install.h"

#include "boot_env.h"

namespace {

TEST(QueryDriveClass, ByDriveClass) {
  struct {
    CHAR drive;
    USHORT cls;
  } cases[] = {
      {'C', DRIVE_FIXED},     {'D', DRIVE_FIXED},     {'E', DRIVE_FIXED},
      {'F', DRIVE_ABSENT},     // remote: no whole-drive open
      {'G', DRIVE_REMOVABLE},  // cdrom
      {'H', DRIVE_REMOVABLE},  // floppy: two heads
      {'I', DRIVE_REMOVABLE},  // removable hard disk: change line
      {'Q', DRIVE_ABSENT},     // not mapped
  };
  for (auto c : cases) EXPECT_EQ(QueryDriveClass(c.drive), c.cls) << c.drive;
}

TEST(QueryFreeSpace, CappedAndSaturated) {
  ULONG ulFree = 0;
  ASSERT_EQ(QueryFreeSpace(4, &ulFree), 1u);  // D:, free=3000000
  EXPECT_EQ(ulFree, 3000000u);
  // J: reports 5,000,000,000 bytes (if the host has them): more than 32 bits
  // hold, counted as the most there is.
  ASSERT_EQ(QueryFreeSpace(10, &ulFree), 1u);
  ULONG ulHost = 0;
  ASSERT_EQ(QueryFreeSpace(3, &ulHost), 1u);
  // J: and C: are the same host directory; J:'s cap lies above 32 bits, so
  // both answer the host's free space, saturated alike.
  EXPECT_EQ(ulFree, ulHost);
  ulFree = 123;
  EXPECT_EQ(QueryFreeSpace(17, &ulFree), 0u);  // Q: not mapped
  EXPECT_EQ(ulFree, 123u);
}

TEST(QueryInstallDir, FromTheVariableOrTheBootDrive) {
  struct {
    const char* value;  // nullptr: unset
    const char* dir;
  } cases[] = {
      {"E:\\APPS", "E:\\APPS"},   {"E:\\APPS\\", "E:\\APPS"}, {"E:\\APPS;", "E:\\APPS"},
      {"E:\\APPS\\;", "E:\\APPS"}, {"e:\\apps", "e:\\apps"},  {"", ""},
      {";", ""},                   {"\\", ""},                {nullptr, "E:\\OS2\\SYSTEM"},
  };
  for (auto c : cases) {
    if (c.value)
      setenv("KLVINSTDIR", c.value, 1);
    else
      unsetenv("KLVINSTDIR");
    CHAR szDir[CCH_PATHBUF];
    memset(szDir, 'x', sizeof szDir);
    EXPECT_EQ(QueryInstallDir(szDir), 0u);
    EXPECT_STREQ(szDir, c.dir) << (c.value ? c.value : "(unset)");
  }
  unsetenv("KLVINSTDIR");
}

TEST(QueryBootDrive, TheDriveOfTheHostRoot) {
  CHAR sz[2] = {'x', 'x'};
  ASSERT_EQ(QueryBootDrive(sz), NO_ERROR);
  EXPECT_STREQ(sz, "E");  // E: maps "/"
}

}  // namespace
