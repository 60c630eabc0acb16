// WriteResourceToFile and RunUnpacker.
#include <gtest/gtest.h>

#include "install.h"

#include <sys/stat.h>

#include "boot_env.h"

namespace {

// A stand-in for the unpacker program: a script, so that it can be run too.
const char abUnpacker[] =
    "#!/bin/sh\n"
    "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$UNPACK_TEST_ARGS\"\n"
    "exit 0\n";
// The size leaves out the terminator of the string literal, so the written file equals the script
// text exactly.
OS2_RESOURCE(RT_UNPACKER, ID_UNPACKER_RESOURCE, abUnpacker, sizeof abUnpacker - 1);

// The host path of a file in the root of C:, for looking at results without going through the
// layer.
std::string Host(const std::string& rel) { return g_bootEnv.c + "/" + rel; }

TEST(WriteResourceToFile, WritesTheResourceByteForByte) {
  mkdir(Host("DROP").c_str(), 0755);
  ASSERT_EQ(WriteResourceToFile(ID_UNPACKER_RESOURCE, "C:\\DROP\\ZQMTUPCK.EXE"), 0);
  EXPECT_EQ(boottest::Slurp(Host("DROP/ZQMTUPCK.EXE")), std::string(abUnpacker));
  struct stat sb;
  ASSERT_EQ(stat(Host("DROP/ZQMTUPCK.EXE").c_str(), &sb), 0);
  EXPECT_TRUE(sb.st_mode & S_IXUSR);  // a program file of the layer can be started

  // A longer leftover of an earlier run is replaced, not overwritten in part.
  std::ofstream(Host("DROP/OLD.EXE")) << std::string(5000, 'o');
  ASSERT_EQ(WriteResourceToFile(ID_UNPACKER_RESOURCE, "C:\\DROP\\OLD.EXE"), 0);
  EXPECT_EQ(boottest::Slurp(Host("DROP/OLD.EXE")), std::string(abUnpacker));
}

// Each row checks the raw error and the internal code derived from it. An unmapped drive and a
// missing directory differ in the first but share IERR_NOT_FOUND. The last row asks for an
// identifier one above the registered resource, so the lookup itself fails.
TEST(WriteResourceToFile, Failures) {
  mkdir(Host("FAIL").c_str(), 0755);
  std::ofstream(Host("FAIL/RO.EXE")) << "read-only";
  chmod(Host("FAIL/RO.EXE").c_str(), 0444);
  struct {
    USHORT id;
    const char* path;
    USHORT rc;
    USHORT code;
  } cases[] = {
      {ID_UNPACKER_RESOURCE, "C:\\NODIR\\ZQMTUPCK.EXE", ERROR_PATH_NOT_FOUND, IERR_NOT_FOUND},
      {ID_UNPACKER_RESOURCE, "Q:\\ZQMTUPCK.EXE", ERROR_INVALID_DRIVE, IERR_NOT_FOUND},
      {ID_UNPACKER_RESOURCE, "C:\\FAIL\\RO.EXE", ERROR_ACCESS_DENIED, IERR_COPY_FAILED},
      {ID_UNPACKER_RESOURCE + 1, "C:\\FAIL\\NONE.EXE", ERROR_RESOURCE_NOT_FOUND, IERR_COPY_FAILED},
  };
  for (auto c : cases) {
    USHORT rc = WriteResourceToFile(c.id, c.path);
    EXPECT_EQ(rc, c.rc) << c.path;
    EXPECT_EQ(MapWriteError(rc), c.code) << c.path;
  }
}

// Even a handle that denies nothing to others blocks the replacement, and the old content must
// survive the refused attempt.
TEST(WriteResourceToFile, FileHeldOpenIsInUse) {
  mkdir(Host("HELD").c_str(), 0755);
  std::ofstream(Host("HELD/ZQMTUPCK.EXE")) << "held";
  HFILE hf = 0;
  ULONG action = 0;
  ASSERT_EQ(DosOpen("C:\\HELD\\ZQMTUPCK.EXE", &hf, &action, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS,
                    OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE, NULL),
            NO_ERROR);
  USHORT rc = WriteResourceToFile(ID_UNPACKER_RESOURCE, "C:\\HELD\\ZQMTUPCK.EXE");
  DosClose(hf);
  EXPECT_EQ(rc, ERROR_SHARING_VIOLATION);
  EXPECT_EQ(MapWriteError(rc), IERR_FILE_IN_USE);
  EXPECT_EQ(boottest::Slurp(Host("HELD/ZQMTUPCK.EXE")), "held");
}

// The stream is closed before chmod runs, so the script is complete when it becomes executable.
// Returns the platform path, which is what RunUnpacker takes.
std::string Script(const std::string& name, const std::string& body, mode_t mode = 0755) {
  std::ofstream(Host(name)) << "#!/bin/sh\n" << body;
  chmod(Host(name).c_str(), mode);
  return "C:\\" + name;
}

// Exit codes 1 and 2 have meanings of their own, while 3 and 5 both count as a failed unpacking. A
// script that kills itself by a signal ends without an exit code and is reported as abended.
TEST(RunUnpacker, OutcomesMapToInternalCodes) {
  struct {
    const char* body;
    USHORT code;
  } cases[] = {
      {"exit 0\n", 0},
      {"exit 1\n", IERR_PACKED_FILE_MISSING},
      {"exit 2\n", IERR_FILE_IN_USE},
      {"exit 3\n", IERR_UNPACK_FAILED},
      {"exit 5\n", IERR_UNPACK_FAILED},
      {"kill -KILL $$\n", IERR_UNPACK_ABENDED},
      {"kill -SEGV $$\n", IERR_UNPACK_ABENDED},
  };
  int n = 0;
  for (auto c : cases) {
    // A new file name for each case keeps a script from being rewritten after it has run.
    std::string prog = Script("OUT" + std::to_string(++n) + ".EXE", c.body);
    EXPECT_EQ(RunUnpacker(prog.c_str(), "A:\\INSTALL.IN_", "C:\\INSTTEMP.ZQM"), c.code) << c.body;
  }
}

// A missing program and one without execute permission are not told apart: both give
// IERR_EXEC_FAILED.
TEST(RunUnpacker, StartFailures) {
  std::string noexec = Script("NOEXEC.BIN", "exit 0\n", 0644);
  EXPECT_EQ(RunUnpacker("C:\\MISSING.EXE", "A:\\INSTALL.IN_", "C:\\W"), IERR_EXEC_FAILED);
  EXPECT_EQ(RunUnpacker(noexec.c_str(), "A:\\INSTALL.IN_", "C:\\W"), IERR_EXEC_FAILED);
}

TEST(RunUnpacker, PathsArriveWholeAlsoWithBlanks) {
  std::string argsFile = Host("unpack.args");
  // Set before the start because the script inherits it and reads from it where to write its
  // arguments.
  setenv("UNPACK_TEST_ARGS", argsFile.c_str(), 1);
  mkdir(Host("RUN").c_str(), 0755);
  ASSERT_EQ(WriteResourceToFile(ID_UNPACKER_RESOURCE, "C:\\RUN\\ZQMTUPCK.EXE"), 0);
  EXPECT_EQ(RunUnpacker("C:\\RUN\\ZQMTUPCK.EXE", "A:\\MY MEDIUM\\INSTALL.IN_", "C:\\INSTTEMP.ZQM"), 0);
  // The script prints one argument per line, so a path split at its blank would give three lines
  // instead of two.
  EXPECT_EQ(boottest::Slurp(argsFile), "A:\\MY MEDIUM\\INSTALL.IN_\nC:\\INSTTEMP.ZQM\n");
  EXPECT_EQ(RunUnpacker("C:\\RUN\\ZQMTUPCK.EXE", "A:\\INSTALL.IN_", "D:\\INSTTEMP.ZQM"), 0);
  // The script's redirection truncates the file, so only the second run's arguments remain.
  EXPECT_EQ(boottest::Slurp(argsFile), "A:\\INSTALL.IN_\nD:\\INSTTEMP.ZQM\n");
  unsetenv("UNPACK_TEST_ARGS");
}

}  // namespace
