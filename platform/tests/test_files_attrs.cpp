// Attributes: read-only as the absence of write permission (refused even to
// root), hidden/system/archived kept by the layer, directories, and the
// family calls that read and set them.
#include <sys/stat.h>

#include "tests/files_fixture.h"

using Attributes = TempDrives;

// Runs the file calls on real files in a mapped host directory and checks results from both sides,
// through the platform calls and through stat or ReadHost. Paths are spelled in varying case, so
// name lookup is exercised along with the attributes. One file is followed from read-only creation
// through refused opens and deletes until the attribute is cleared; the later tests set attribute
// words and dates and read them back through 16-bit and 32-bit calls. Steps build on the file
// state left by earlier ones, so their order matters.
TEST_F(Attributes, ReadOnlyIsRefusedWhoeverTheUserIs) {
  HFILE hf;
  ASSERT_EQ(CreateFile("C:\\RO.TXT", &hf, FILE_READONLY), NO_ERROR);
  ULONG n;
  // The handle that created it may still write.
  ASSERT_EQ(DosWrite(hf, "abc", 3, &n), NO_ERROR);
  DosClose(hf);
  struct stat st;
  ASSERT_EQ(stat(Host("RO.TXT").c_str(), &st), 0);
  // 0222 covers the write bits of owner, group and others, so a single bit left over fails: mode
  // 0444 gives 0, mode 0644 gives 0200.
  EXPECT_EQ(st.st_mode & 0222, 0u);
  USHORT attr = 0;
  ASSERT_EQ(DosQFileMode("C:\\ro.txt", &attr, 0), NO_ERROR);
  // The comparison is exact: the write above must not have added FILE_ARCHIVED.
  EXPECT_EQ(attr, FILE_READONLY);

  EXPECT_EQ(OpenExisting("C:\\ro.txt", &hf, OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYNONE),
            (APIRET)ERROR_ACCESS_DENIED);
  EXPECT_EQ(OpenExisting("C:\\ro.txt", &hf, OPEN_ACCESS_WRITEONLY | OPEN_SHARE_DENYNONE),
            (APIRET)ERROR_ACCESS_DENIED);
  EXPECT_EQ(CreateFile("C:\\ro.txt", &hf), (APIRET)ERROR_ACCESS_DENIED);  // replace
  EXPECT_EQ(DosDelete("C:\\ro.txt"), (APIRET)ERROR_ACCESS_DENIED);
  // The refused replace must not have truncated the file on its way to the error.
  EXPECT_EQ(ReadHost("RO.TXT"), "abc");
  ASSERT_EQ(OpenExisting("C:\\ro.txt", &hf, OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE), NO_ERROR);
  DosClose(hf);

  // Clearing the attribute gives write permission back.
  ASSERT_EQ(DosSetFileMode("C:\\ro.txt", FILE_NORMAL, 0), NO_ERROR);
  ASSERT_EQ(stat(Host("RO.TXT").c_str(), &st), 0);
  // Only the owner's bit is required; what group and others get back is left open.
  EXPECT_NE(st.st_mode & S_IWUSR, 0u);
  EXPECT_EQ(DosDelete("C:\\ro.txt"), NO_ERROR);
}

TEST_F(Attributes, AttributeWordRoundTrip) {
  WriteHost("file", "x");
  mkdir(Host("dir").c_str(), 0777);
  // Each word must replace the one before it. FILE_NORMAL comes last, after all four bits were
  // set, so it shows that bits are cleared and not just added, and it leaves the file writable.
  const USHORT words[] = {FILE_HIDDEN, FILE_SYSTEM, FILE_ARCHIVED,
                          FILE_HIDDEN | FILE_SYSTEM | FILE_ARCHIVED | FILE_READONLY, FILE_NORMAL};
  for (USHORT w : words) {
    ASSERT_EQ(DosSetFileMode("C:\\FILE", w, 0), NO_ERROR) << w;
    // A start value that is not in the list exposes a call that reports success without storing
    // anything.
    USHORT got = 0xFFFF;
    ASSERT_EQ(DosQFileMode("C:\\FILE", &got, 0), NO_ERROR);
    EXPECT_EQ(got, w);
    FILESTATUS3 fs;
    ASSERT_EQ(DosQueryPathInfo("C:\\file", FIL_STANDARD, &fs, sizeof fs), NO_ERROR);
    EXPECT_EQ(+fs.attrFile, (ULONG)w);
  }
  ASSERT_EQ(DosSetFileMode("C:\\dir", FILE_HIDDEN, 0), NO_ERROR);
  USHORT got = 0;
  ASSERT_EQ(DosQFileMode("C:\\dir", &got, 0), NO_ERROR);
  // FILE_DIRECTORY was not in the word that was set, yet it is reported beside the hidden bit.
  EXPECT_EQ(got, FILE_DIRECTORY | FILE_HIDDEN);
  // A word with a bit outside the attributes used above is refused, not masked.
  EXPECT_EQ(DosSetFileMode("C:\\file", 0x0100, 0), (APIRET16)ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DosQFileMode("C:\\none", &got, 0), (APIRET16)ERROR_FILE_NOT_FOUND);
}

TEST_F(Attributes, FamilyInfoLevelsAndFullName) {
  WriteHost("Mixed.Case", "12345");
  FILESTATUS fs;
  ASSERT_EQ(DosQPathInfo("C:\\MIXED.CASE", FIL_STANDARD16, reinterpret_cast<PBYTE>(&fs), sizeof fs, 0),
            NO_ERROR);
  // The unary plus hands EXPECT_EQ a copy of the value instead of a reference to a member that may
  // be unaligned in a packed record.
  EXPECT_EQ(+fs.cbFile, 5u);
  EXPECT_EQ(sizeof fs, 22u);
  char full[CCHMAXPATH];
  ASSERT_EQ(DosQPathInfo("c:/mixed.case", FIL_QUERYFULLNAME16, reinterpret_cast<PBYTE>(full),
                         sizeof full, 0),
            NO_ERROR);
  // The drive letter comes back in upper case, the slash as a backslash, and the name in the case
  // the host directory holds.
  EXPECT_STREQ(full, "C:\\Mixed.Case");
  // The full name has 13 characters and needs 14 bytes with its terminator, so 5 are too few.
  EXPECT_EQ(DosQPathInfo("c:/mixed.case", FIL_QUERYFULLNAME16, reinterpret_cast<PBYTE>(full), 5, 0),
            (APIRET16)ERROR_BUFFER_OVERFLOW);
  HFILE hf;
  ASSERT_EQ(OpenExisting("C:\\MIXED.CASE", &hf, OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE), NO_ERROR);
  ASSERT_EQ(DosQFileInfo(hf, FIL_QUERYFULLNAME16, full, sizeof full), NO_ERROR);
  EXPECT_STREQ(full, "C:\\Mixed.Case");
  FILESTATUS2 fs2;
  ASSERT_EQ(DosQFileInfo(hf, FIL_QUERYEASIZE16, &fs2, sizeof fs2), NO_ERROR);
  EXPECT_EQ(+fs2.cbFile, 5u);
  EXPECT_EQ(DosQFileInfo(hf, 9, &fs2, sizeof fs2), (APIRET16)ERROR_INVALID_LEVEL);
  // Setting information needs a handle open for writing.
  FILESTATUS3 fs3{};
  EXPECT_EQ(DosSetFileInfo(hf, FIL_STANDARD, &fs3, sizeof fs3), (APIRET)ERROR_ACCESS_DENIED);
  DosClose(hf);
  // The 16-bit level-1 record is accepted by the 32-bit set call.
  ASSERT_EQ(OpenExisting("C:\\MIXED.CASE", &hf, OPEN_ACCESS_WRITEONLY | OPEN_SHARE_DENYNONE), NO_ERROR);
  FILESTATUS set16{};
  // Years in this date format count from 1980, so 10 with month 2 and day 3 is 3 February 1990.
  set16.fdateLastWrite.year = 10;
  set16.fdateLastWrite.month = 2;
  set16.fdateLastWrite.day = 3;
  set16.attrFile = FILE_ARCHIVED;
  ASSERT_EQ(DosSetFileInfo(hf, FIL_STANDARD, &set16, sizeof set16), NO_ERROR);
  DosClose(hf);
  // Reading back by path after the close shows what the file keeps, not what the handle
  // remembered.
  ASSERT_EQ(DosQPathInfo("C:\\MIXED.CASE", FIL_STANDARD16, reinterpret_cast<PBYTE>(&fs), sizeof fs, 0),
            NO_ERROR);
  EXPECT_EQ(fs.fdateLastWrite.year, 10);
  EXPECT_EQ(fs.fdateLastWrite.month, 2);
  EXPECT_EQ(fs.fdateLastWrite.day, 3);
  EXPECT_EQ(+fs.attrFile, FILE_ARCHIVED);
  // DosMkdir makes directories; the unpacker ignores its errors on existing ones.
  EXPECT_EQ(DosMkdir("C:\\A", 0), NO_ERROR);
  EXPECT_EQ(DosMkdir("C:\\A\\B", 0), NO_ERROR);
  // Only success is ruled out; the exact code for an existing directory is not fixed here.
  EXPECT_NE(DosMkdir("C:\\A", 0), NO_ERROR);
  EXPECT_TRUE(HostExists("A/B"));
}
