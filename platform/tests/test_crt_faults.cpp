// Stream files when the calls underneath fail: every DosWrite answers 112 (disk
// full) and every DosRead 30 (read fault) in this program; the first fputc and
// the first fgetc fail with 5 themselves.
#include <unistd.h>

#include "files_fixture.h"
#include "faults_main.h"
#include "os2.h"
#include "os2/crt.h"

namespace {

constexpr const char* kFaults = "DosWrite=112;DosRead=30;fputc#1=5;fgetc#1=5";

class CrtFaults : public TempDrives {};

TEST_F(CrtFaults, LostOutputShowsAtFlushAndClose) {
  CRTFILE* pf = _fsopen("C:\\out.txt", "w", SH_DENYWR);
  ASSERT_NE(pf, nullptr);
  EXPECT_EQ(fputs("key=value\n", pf), 0);  // still in the buffer
  EXPECT_EQ(fflush(pf), EOF);
  EXPECT_TRUE(ferror(pf));
  EXPECT_EQ(_doserrno, (APIRET)ERROR_DISK_FULL);
  EXPECT_EQ(fclose(pf), EOF);
  EXPECT_EQ(ReadHost("out.txt"), "");

  pf = _fsopen("C:\\out.txt", "w", SH_DENYWR);
  ASSERT_NE(pf, nullptr);
  EXPECT_EQ(fputs("x", pf), 0);
  _doserrno = NO_ERROR;
  EXPECT_EQ(fclose(pf), EOF);
  EXPECT_EQ(_doserrno, (APIRET)ERROR_DISK_FULL);
}

TEST_F(CrtFaults, LongWriteStopsAtTheFirstFailure) {
  CRTFILE* pf = _fsopen("C:\\out.txt", "wb", SH_DENYWR);
  ASSERT_NE(pf, nullptr);
  std::string big(10000, 'a');
  EXPECT_LT(fwrite(big.data(), 1, big.size(), pf), big.size());
  EXPECT_TRUE(ferror(pf));
  fclose(pf);
}

TEST_F(CrtFaults, ReadErrorIsNotTheEndOfTheFile) {
  WriteHost("in.txt", "line\r\n");
  CRTFILE* pf = _fsopen("C:\\in.txt", "r", SH_DENYWR);
  ASSERT_NE(pf, nullptr);
  char buf[16];
  EXPECT_EQ(fgets(buf, sizeof buf, pf), nullptr);
  EXPECT_TRUE(ferror(pf));
  EXPECT_FALSE(feof(pf));
  EXPECT_EQ(_doserrno, (APIRET)ERROR_READ_FAULT);
  EXPECT_EQ(fclose(pf), EOF);
  // An update open reads the last byte for a Ctrl-Z; failing that, it fails.
  EXPECT_EQ(_fsopen("C:\\in.txt", "r+", SH_DENYWR), nullptr);
  EXPECT_EQ(ReadHost("in.txt"), "line\r\n");
}

TEST_F(CrtFaults, PlantedFaultFailsTheCallItNamesOnly) {
  // fputs and fgets run on the same internals without counting as fputc or
  // fgetc, so these are the program's first.
  CRTFILE* pf = _fsopen("C:\\out.txt", "w", SH_DENYWR);
  ASSERT_NE(pf, nullptr);
  EXPECT_EQ(fputs("a", pf), 0);
  EXPECT_EQ(fputc('x', pf), EOF);
  EXPECT_TRUE(ferror(pf));
  EXPECT_EQ(_doserrno, (APIRET)ERROR_ACCESS_DENIED);
  clearerr(pf);
  EXPECT_EQ(fputc('y', pf), 'y');
  fclose(pf);

  WriteHost("in.txt", "line\r\n");
  pf = _fsopen("C:\\in.txt", "r", SH_DENYWR);
  ASSERT_NE(pf, nullptr);
  EXPECT_EQ(fgetc(pf), EOF);
  EXPECT_TRUE(ferror(pf));
  EXPECT_EQ(_doserrno, (APIRET)ERROR_ACCESS_DENIED);  // not the read fault underneath
  fclose(pf);
}

}  // namespace

int main(int argc, char** argv) { return RunWithFaults(argc, argv, kFaults); }
