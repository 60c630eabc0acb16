// Files: open actions, reading and writing, file pointer, delete, directories,
// level-1 information.
#include <sys/stat.h>

#include <cstring>

#include "tests/files_fixture.h"

using Files = TempDrives;

// Follows one file through its whole life on a single handle. The seeks are chosen so that each
// starting point gives a different result: 5 back from the end of 11 bytes is 6, and 2 from the
// start plus 3 from there is 5. The host's view is compared only after the close.
TEST_F(Files, CreateWriteSeekReadClose) {
  HFILE hf = 0;
  ULONG action = 0;
  ASSERT_EQ(DosOpen("C:\\New.Txt", &hf, &action, 0, FILE_NORMAL,
                    OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_FAIL_IF_EXISTS,
                    OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYWRITE, nullptr),
            NO_ERROR);
  EXPECT_EQ(action, (ULONG)FILE_CREATED);
  EXPECT_TRUE(HostExists("New.Txt"));  // created with the name as given
  ULONG n = 0;
  ASSERT_EQ(DosWrite(hf, "hello world", 11, &n), NO_ERROR);
  EXPECT_EQ(n, 11u);
  ULONG pos = 99;
  ASSERT_EQ(DosSetFilePtr(hf, -5, FILE_END, &pos), NO_ERROR);
  EXPECT_EQ(pos, 6u);
  // Zeroed, because DosRead adds no terminator and the string comparison below needs one.
  char buf[16] = {};
  ASSERT_EQ(DosRead(hf, buf, sizeof buf, &n), NO_ERROR);
  // Asking for 16 bytes with 5 left is no error; the count tells how many came.
  EXPECT_EQ(n, 5u);
  EXPECT_STREQ(buf, "world");
  EXPECT_EQ(DosSetFilePtr(hf, -1, FILE_BEGIN, &pos), (APIRET)ERROR_NEGATIVE_SEEK);
  ASSERT_EQ(DosSetFilePtr(hf, 2, FILE_BEGIN, &pos), NO_ERROR);
  ASSERT_EQ(DosSetFilePtr(hf, 3, FILE_CURRENT, &pos), NO_ERROR);
  EXPECT_EQ(pos, 5u);
  ASSERT_EQ(DosClose(hf), NO_ERROR);
  // The handle is given up by the first close, so a second one is refused.
  EXPECT_EQ(DosClose(hf), (APIRET)ERROR_INVALID_HANDLE);
  EXPECT_EQ(ReadHost("New.Txt"), "hello world");
}

TEST_F(Files, OpenActionsAnswerAsThePlatform) {
  WriteHost("old.dat", "0123456789");
  HFILE hf = 0;
  ULONG action = 0;
  // Fail if it exists.
  EXPECT_EQ(DosOpen("C:\\OLD.DAT", &hf, &action, 0, 0,
                    OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_FAIL_IF_EXISTS,
                    OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE, nullptr),
            (APIRET)ERROR_OPEN_FAILED);
  // Only if it exists.
  EXPECT_EQ(OpenExisting("C:\\MISSING.DAT", &hf, OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE),
            (APIRET)ERROR_OPEN_FAILED);
  // Open: contents kept.
  ASSERT_EQ(DosOpen("C:\\old.dat", &hf, &action, 0, 0, OPEN_ACTION_OPEN_IF_EXISTS,
                    OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE, nullptr),
            NO_ERROR);
  EXPECT_EQ(action, (ULONG)FILE_EXISTED);
  ULONG n = 0;
  EXPECT_EQ(DosWrite(hf, "x", 1, &n), (APIRET)ERROR_ACCESS_DENIED);  // read-only handle
  DosClose(hf);
  // Replace: truncated to the size asked for.
  ASSERT_EQ(DosOpen("C:\\old.dat", &hf, &action, 0, 0, OPEN_ACTION_REPLACE_IF_EXISTS,
                    OPEN_ACCESS_WRITEONLY | OPEN_SHARE_DENYNONE, nullptr),
            NO_ERROR);
  EXPECT_EQ(action, (ULONG)FILE_TRUNCATED);
  char buf[4];
  EXPECT_EQ(DosRead(hf, buf, 4, &n), (APIRET)ERROR_ACCESS_DENIED);  // write-only handle
  DosClose(hf);
  EXPECT_EQ(ReadHost("old.dat"), "");
}

TEST_F(Files, ProgramsGetExecutePermission) {
  // Made by the host without execute permission, so the last name in the loop shows that replacing
  // a file grants it as well, not only creating one.
  WriteHost("old.exe", "left over without execute permission");
  for (const char* name : {"C:\\TOOL.EXE", "C:\\run.cmd", "C:\\a.Com", "C:\\plain.txt", "C:\\old.exe"}) {
    HFILE hf;
    ASSERT_EQ(CreateFile(name, &hf), NO_ERROR) << name;
    DosClose(hf);
    struct stat st;
    // Skips "C:\" to get the name under the host directory.
    ASSERT_EQ(stat(Host(name + 3).c_str(), &st), 0);
    bool program = std::strcmp(name, "C:\\plain.txt") != 0;
    EXPECT_EQ((st.st_mode & S_IXUSR) != 0, program) << name;
  }
}

TEST_F(Files, DeleteFileAndDirectories) {
  ASSERT_EQ(DosCreateDir("C:\\WORK", nullptr), NO_ERROR);
  // A directory that is there already answers access denied, while a missing parent below answers
  // path not found.
  EXPECT_EQ(DosCreateDir("C:\\WORK", nullptr), (APIRET)ERROR_ACCESS_DENIED);
  EXPECT_EQ(DosCreateDir("C:\\NO\\WORK", nullptr), (APIRET)ERROR_PATH_NOT_FOUND);
  WriteHost("WORK/f.txt", "x");
  EXPECT_EQ(DosDeleteDir("C:\\work"), (APIRET)ERROR_DIR_NOT_EMPTY);
  // Each delete call refuses the other's kind with its own code: DosDelete on a directory is
  // denied access, and DosDeleteDir on a file does not find the path.
  EXPECT_EQ(DosDelete("C:\\work"), (APIRET)ERROR_ACCESS_DENIED);
  EXPECT_EQ(DosDeleteDir("C:\\work\\F.TXT"), (APIRET)ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(DosDelete("C:\\work\\F.TXT"), NO_ERROR);
  EXPECT_EQ(DosDelete("C:\\work\\F.TXT"), (APIRET)ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(DosDeleteDir("C:\\work"), NO_ERROR);
  EXPECT_FALSE(HostExists("WORK"));
}

TEST_F(Files, StandardInfoRoundTrip) {
  WriteHost("dated.txt", "abc");
  FILESTATUS3 fs;
  ASSERT_EQ(DosQueryPathInfo("C:\\DATED.TXT", FIL_STANDARD, &fs, sizeof fs), NO_ERROR);
  EXPECT_EQ(+fs.cbFile, 3u);
  EXPECT_EQ(+fs.attrFile & FILE_DIRECTORY, 0u);
  FILESTATUS3 set{};
  // Years are counted from 1980, so 1996 is stored as 16.
  set.fdateLastWrite.year = 1996 - 1980;
  set.fdateLastWrite.month = 7;
  set.fdateLastWrite.day = 14;
  set.ftimeLastWrite.hours = 13;
  set.ftimeLastWrite.minutes = 45;
  // Counted in units of two seconds: 10 stands for 20 seconds past the minute.
  set.ftimeLastWrite.twosecs = 10;
  set.attrFile = FILE_ARCHIVED;
  ASSERT_EQ(DosSetPathInfo("C:\\dated.txt", FIL_STANDARD, &set, sizeof set, 0), NO_ERROR);
  ASSERT_EQ(DosQueryPathInfo("C:\\dated.txt", FIL_STANDARD, &fs, sizeof fs), NO_ERROR);
  EXPECT_EQ(fs.fdateLastWrite.year, 16);
  EXPECT_EQ(fs.fdateLastWrite.month, 7);
  EXPECT_EQ(fs.fdateLastWrite.day, 14);
  EXPECT_EQ(fs.ftimeLastWrite.hours, 13);
  EXPECT_EQ(fs.ftimeLastWrite.minutes, 45);
  EXPECT_EQ(fs.ftimeLastWrite.twosecs, 10);
  EXPECT_EQ(+fs.attrFile, (ULONG)FILE_ARCHIVED);
  // Zero dates leave the times alone; the attribute word is always set.
  FILESTATUS3 zero{};
  HFILE hf;
  ASSERT_EQ(OpenExisting("C:\\dated.txt", &hf, OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYNONE),
            NO_ERROR);
  ASSERT_EQ(DosSetFileInfo(hf, FIL_STANDARD, &zero, sizeof zero), NO_ERROR);
  ASSERT_EQ(DosQueryFileInfo(hf, FIL_STANDARD, &fs, sizeof fs), NO_ERROR);
  DosClose(hf);
  EXPECT_EQ(fs.fdateLastWrite.day, 14);
  EXPECT_EQ(fs.ftimeLastWrite.minutes, 45);
  // The zero attribute word took away the archived bit set before, even though the zero dates
  // changed nothing.
  EXPECT_EQ(+fs.attrFile, (ULONG)FILE_NORMAL);
  ASSERT_EQ(DosQueryPathInfo("C:\\", FIL_STANDARD, &fs, sizeof fs), NO_ERROR);
  EXPECT_EQ(+fs.attrFile & FILE_DIRECTORY, (ULONG)FILE_DIRECTORY);
}

TEST_F(Files, ShortWriteOnFullDiskIsNotAnError) {
  // /dev/full answers every write with ENOSPC: the caller sees 0 bytes written.
  WriteHost("dummy", "");
  // The link makes the device reachable as a file on the test's drive.
  symlink("/dev/full", Host("full").c_str());
  HFILE hf;
  ASSERT_EQ(OpenExisting("C:\\full", &hf, OPEN_ACCESS_WRITEONLY | OPEN_SHARE_DENYNONE), NO_ERROR);
  // Starts at a value the call cannot answer for 3 bytes, so the 0 below must have been written by
  // DosWrite.
  ULONG n = 7;
  EXPECT_EQ(DosWrite(hf, "abc", 3, &n), NO_ERROR);
  EXPECT_EQ(n, 0u);
  DosClose(hf);
}

TEST_F(Files, NamedPipeOpensWithoutWaitingForAWriter) {
  // A plain blocking open of a pipe for reading waits on the host until some writer opens the
  // other end. No writer ever comes here, so the open must return without one.
  ASSERT_EQ(mkfifo(Host("pipe").c_str(), 0666), 0);
  alarm(60);  // a hang ends the program instead of the whole run
  HFILE hf;
  ASSERT_EQ(OpenExisting("C:\\PIPE", &hf, OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE), NO_ERROR);
  char buf[8];
  ULONG n = 99;
  EXPECT_EQ(DosRead(hf, buf, sizeof buf, &n), NO_ERROR);
  EXPECT_EQ(n, 0u);  // nobody writes: the end at once
  DosClose(hf);
  // Calls off the pending alarm, which would otherwise end the program during a later test.
  alarm(0);
}
