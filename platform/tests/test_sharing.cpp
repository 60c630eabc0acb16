// Sharing modes between handles of one process and between processes, and the
// running program held deny-write.
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "internal/program.h"
#include "tests/files_fixture.h"

using Sharing = TempDrives;

namespace {
// Access and sharing mode are ORed into one open mode, so R | DW reads and keeps other writers
// out.
constexpr ULONG R = OPEN_ACCESS_READONLY, W = OPEN_ACCESS_WRITEONLY, RW = OPEN_ACCESS_READWRITE;
constexpr ULONG DRW = OPEN_SHARE_DENYREADWRITE, DW = OPEN_SHARE_DENYWRITE,
                DR = OPEN_SHARE_DENYREAD, DN = OPEN_SHARE_DENYNONE;

// Order matters: first is the mode already held and second the one asked for. When secondOpens is
// false, the second open must fail with ERROR_SHARING_VIOLATION and not just any error.
struct Pair {
  ULONG first, second;
  bool secondOpens;
};
// The first open holds the file; does the second get it?
constexpr Pair kPairs[] = {
    {R | DN, R | DN, true},    {R | DN, RW | DN, true},   {RW | DN, R | DN, true},
    {R | DW, R | DN, true},    {R | DW, W | DN, false},   {R | DW, RW | DW, false},
    {RW | DN, R | DW, false},  {R | DR, R | DN, false},   {R | DR, W | DN, true},
    {W | DN, R | DR, true},    {R | DN, R | DR, false},   {R | DRW, R | DN, false},
    {R | DRW, W | DN, false},  {R | DN, R | DRW, false},  {W | DW, R | DW, false}, {W | DW, R | DN, true},
};
}  // namespace

TEST_F(Sharing, ModesBetweenHandlesOfOneProcess) {
  WriteHost("shared.dat", "content");
  for (const auto& p : kPairs) {
    HFILE a, b;
    ASSERT_EQ(OpenExisting("C:\\shared.dat", &a, p.first), NO_ERROR);
    APIRET rc = OpenExisting("C:\\shared.dat", &b, p.second);
    EXPECT_EQ(rc, p.secondOpens ? NO_ERROR : (APIRET)ERROR_SHARING_VIOLATION)
        << std::hex << p.first << " then " << p.second;
    // A refused open gives no handle to close. Both handles must be gone before the next pair, or
    // its first open would meet the old one.
    if (rc == NO_ERROR) DosClose(b);
    DosClose(a);
  }
  // Once the holder closes, the file is free again.
  HFILE a, b;
  ASSERT_EQ(OpenExisting("C:\\shared.dat", &a, R | DRW), NO_ERROR);
  DosClose(a);
  // RW | DRW reads, writes and denies both, so it clashes with any handle still open, whatever its
  // mode.
  ASSERT_EQ(OpenExisting("C:\\shared.dat", &b, RW | DRW), NO_ERROR);
  DosClose(b);
}

// Every access against every access, every sharing mode against every mode,
// and a third open beside two that both hold the file: an open gets the file
// when no holder denies what it does and it denies nothing a holder does.
TEST_F(Sharing, EveryPairOfModesFollowsTheRule) {
  WriteHost("shared.dat", "content");
  const ULONG accesses[] = {R, W, RW};
  const ULONG shares[] = {DRW, DW, DR, DN};
  // The access is a value in the low three bits, not one bit per right: RW counts as both reading
  // and writing.
  auto reads = [](ULONG m) { return (m & 7) != W; };
  auto writes = [](ULONG m) { return (m & 7) != R; };
  // DRW is a sharing value of its own, so it is tested beside DR here and beside DW below.
  auto deniesRead = [](ULONG m) { return (m & 0x70) == DR || (m & 0x70) == DRW; };
  auto deniesWrite = [](ULONG m) { return (m & 0x70) == DW || (m & 0x70) == DRW; };
  // The check runs both ways. With R | DN held, asking R | DR fails because the newcomer denies
  // the reading the holder does; with W | DN held it succeeds, since that holder only writes.
  auto compatible = [&](ULONG held, ULONG asked) {
    return !(reads(asked) && deniesRead(held)) && !(writes(asked) && deniesWrite(held)) &&
           !(deniesRead(asked) && reads(held)) && !(deniesWrite(asked) && writes(held));
  };
  // Three accesses times four sharing modes give 12 modes, hence 144 ordered pairs.
  std::vector<ULONG> modes;
  for (ULONG a : accesses)
    for (ULONG sh : shares) modes.push_back(a | sh);
  int wrong = 0;
  for (ULONG first : modes)
    for (ULONG second : modes) {
      HFILE a, b;
      ASSERT_EQ(OpenExisting("C:\\shared.dat", &a, first), NO_ERROR);
      APIRET rc = OpenExisting("C:\\shared.dat", &b, second);
      bool want = compatible(first, second);
      if (rc != (want ? NO_ERROR : (APIRET)ERROR_SHARING_VIOLATION)) {
        ADD_FAILURE() << std::hex << first << " then " << second << ": " << std::dec << rc;
        wrong++;
      }
      // A third open is tried only while both a and b are held, so it must be compatible with each
      // of them.
      if (rc == NO_ERROR) {
        for (ULONG third : modes) {
          HFILE c;
          APIRET rc3 = OpenExisting("C:\\shared.dat", &c, third);
          bool want3 = compatible(first, third) && compatible(second, third);
          // wrong++ runs only on a mismatch. It caps the messages once 20 mismatches are counted,
          // while the count itself goes on to the final check.
          if (rc3 != (want3 ? NO_ERROR : (APIRET)ERROR_SHARING_VIOLATION) && wrong++ < 20)
            ADD_FAILURE() << std::hex << first << ", " << second << " then " << third;
          if (rc3 == NO_ERROR) DosClose(c);
        }
        DosClose(b);
      }
      DosClose(a);
    }
  EXPECT_EQ(wrong, 0);
}

TEST_F(Sharing, ModesHoldBetweenProcesses) {
  WriteHost("shared.dat", "content");
  for (const auto& p : kPairs) {
    // ready tells the parent that the child's open was tried; done tells the child that it may let
    // go.
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      HFILE a;
      char c = OpenExisting("C:\\shared.dat", &a, p.first) == NO_ERROR ? 'y' : 'n';
      (void)!write(ready[1], &c, 1);
      (void)!read(done[0], &c, 1);
      // The child never closes its handle: the file stays held until this exit.
      _exit(0);
    }
    char c = 0;
    // Blocks until the child has tried its open; otherwise the parent might open first and the
    // roles would swap.
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    HFILE b;
    APIRET rc = OpenExisting("C:\\shared.dat", &b, p.second);
    EXPECT_EQ(rc, p.secondOpens ? NO_ERROR : (APIRET)ERROR_SHARING_VIOLATION)
        << std::hex << p.first << " then " << p.second;
    if (rc == NO_ERROR) DosClose(b);
    (void)!write(done[1], "x", 1);
    int status;
    // Reaping the child ensures its hold has ended before the next pair starts.
    waitpid(child, &status, 0);
    for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
  }
}

TEST_F(Sharing, OpenFilesAndTheRunningProgramCannotBeDeleted) {
  WriteHost("busy.dat", "x");
  HFILE hf;
  // DN denies nothing to others, so the refusals below come from the file merely being open.
  ASSERT_EQ(OpenExisting("C:\\busy.dat", &hf, R | DN), NO_ERROR);
  EXPECT_EQ(DosDelete("C:\\busy.dat"), (APIRET)ERROR_SHARING_VIOLATION);
  // Nor have its information changed by name (the clean-up's attribute reset).
  FILESTATUS3 fs;
  ASSERT_EQ(DosQueryPathInfo("C:\\busy.dat", FIL_STANDARD, &fs, sizeof fs), NO_ERROR);
  fs.attrFile = FILE_READONLY;
  EXPECT_EQ(DosSetPathInfo("C:\\busy.dat", FIL_STANDARD, &fs, sizeof fs, DSPI_WRTTHRU),
            (APIRET)ERROR_SHARING_VIOLATION);
  // The preset 0xFFFF shows that the query really filled in the value, and FILE_NORMAL that the
  // refused change left no trace.
  USHORT attr = 0xFFFF;
  ASSERT_EQ(DosQFileMode("C:\\busy.dat", &attr, 0), NO_ERROR);
  EXPECT_EQ(attr, FILE_NORMAL);
  DosClose(hf);
  EXPECT_EQ(DosDelete("C:\\busy.dat"), NO_ERROR);

  // This test program is a program of the layer: its executable is held.
  char exe[4096];
  // readlink adds no terminator, so one byte is kept free for it.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  exe[n] = 0;
  // With C: at the host's root, an absolute path such as /tmp/t becomes C:\tmp\t.
  Map("C:=/");
  std::string platform = "C:";
  for (char* p = exe; *p; ++p) platform += *p == '/' ? '\\' : *p;
  EXPECT_EQ(DosDelete(platform.c_str()), (APIRET)ERROR_SHARING_VIOLATION);
  EXPECT_EQ(OpenExisting(platform.c_str(), &hf, RW | DN), (APIRET)ERROR_SHARING_VIOLATION);
  ASSERT_EQ(OpenExisting(platform.c_str(), &hf, R | DN), NO_ERROR);  // reading is fine
  DosClose(hf);
}
