// Faults on demand through OS2_FAULTS: the Nth call fails with the planted
// code and does nothing else. The rules are read at the first call of the
// process, so this program plants them before its first call.
#include <cstdlib>

#include "tests/files_fixture.h"

using Faults = TempDrives;

TEST_F(Faults, NthCallFailsAndDoesNothing) {
  setenv("OS2_FAULTS", "DosWrite#2=112;DosCreateDir=5", 1);
  HFILE hf;
  ASSERT_EQ(CreateFile("C:\\out.dat", &hf), NO_ERROR);
  ULONG n = 0;
  EXPECT_EQ(DosWrite(hf, "one", 3, &n), NO_ERROR);
  n = 99;
  EXPECT_EQ(DosWrite(hf, "two", 3, &n), (APIRET)ERROR_DISK_FULL);
  EXPECT_EQ(DosWrite(hf, "six", 3, &n), NO_ERROR);
  DosClose(hf);
  EXPECT_EQ(ReadHost("out.dat"), "onesix");
  EXPECT_EQ(DosCreateDir("C:\\D1", nullptr), (APIRET)ERROR_ACCESS_DENIED);
  EXPECT_EQ(DosCreateDir("C:\\D2", nullptr), (APIRET)ERROR_ACCESS_DENIED);
  EXPECT_FALSE(HostExists("D1"));
  // A rule names one call: the family call that makes directories is another.
  EXPECT_EQ(DosMkdir("C:\\D3", 0), NO_ERROR);
  EXPECT_TRUE(HostExists("D3"));
  unsetenv("OS2_FAULTS");
}
