// The packer as a program: host files with their dates, attributes and
// extended attributes go in, the same come out of the decoder.
#include "fixtures.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <sys/xattr.h>

#include <cstring>

namespace {

class Mkpacked : public PackedTest {
 protected:
  int Run(const std::string& args) {
    std::string cmd = "cd '" + root + "' && " OS2_BIN_DIR "/MKPACKED " + args + " 2>/dev/null";
    return system(cmd.c_str());
  }
  FILESTATUS3 Status(const std::string& platformPath) {
    FILESTATUS3 fs;
    memset(&fs, 0, sizeof(fs));
    EXPECT_EQ(DosQueryPathInfo(platformPath.c_str(), FIL_STANDARD, &fs, sizeof(fs)), NO_ERROR)
        << platformPath;
    return fs;
  }
  void SetTime(const std::string& rel, time_t t) {
    struct timeval tv[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(utimes(HostPath(rel).c_str(), tv), 0);
  }
  std::string Ea(const std::string& rel, const std::string& name) {
    char buf[4096];
    ssize_t n = getxattr(HostPath(rel).c_str(), name.c_str(), buf, sizeof(buf));
    return n < 0 ? "<none>" : std::string(buf, (size_t)n);
  }
};

TEST_F(Mkpacked, EveryInputComesBackWithItsStampsAttributesAndEas) {
  bool fEas = HostKeepsEas();
  mkdir(HostPath("SUB").c_str(), 0755);
  WriteHost("A.TXT", MixedData(123457, 1));
  WriteHost("SUB/B.BIN", MixedData(400000, 2));
  WriteHost("C.EA", MixedData(999, 3));
  WriteHost("D.NUL", {});
  SetTime("A.TXT", 1700000000);
  SetTime("SUB/B.BIN", 946684798);  // 1999-12-31 23:59:58 UTC
  SetTime("C.EA", 1234567890);
  SetTime("D.NUL", 1600000001);      // odd second: FAT keeps two-second steps
  if (fEas) {
    unsigned char attr = 0x22;  // hidden, archived: the layer's own attribute
    ASSERT_EQ(setxattr(HostPath("SUB/B.BIN").c_str(), "user.os2:attr", &attr, 1, 0), 0);
    ASSERT_EQ(setxattr(HostPath("C.EA").c_str(), "user.KEY", "value", 5, 0), 0);
    ASSERT_EQ(setxattr(HostPath("C.EA").c_str(), "user.CRIT", "c", 1, 0), 0);
    ASSERT_EQ(setxattr(HostPath("C.EA").c_str(), "user.os2:critical", "CRIT", 5, 0), 0);
    ASSERT_EQ(setxattr(HostPath("D.NUL").c_str(), "user.ONLY", "x", 1, 0), 0);
    eaSupport = EA_SUPPORTED;
  }
  chmod(HostPath("SUB/B.BIN").c_str(), 0444);
  ASSERT_EQ(Run("X.PA_ A.TXT SUB/B.BIN C.EA D.NUL"), 0);
  UnpackFile("X.PA_");
  EXPECT_TRUE(g_messages.empty());
  EXPECT_EQ(cFilesUnpacked, 4);
  struct {
    const char* in;
    const char* out;
  } files[] = {{"A.TXT", "A.TXT"}, {"SUB\\B.BIN", "B.BIN"}, {"C.EA", "C.EA"}, {"D.NUL", "D.NUL"}};
  for (const auto& f : files) {
    std::string in = f.in, hostIn = in;
    for (char& ch : hostIn)
      if (ch == '\\') ch = '/';
    EXPECT_TRUE(ReadHost(hostIn) == ReadHost(std::string("OUT/") + f.out)) << f.in;
    FILESTATUS3 a = Status("C:\\" + in), b = Status(std::string("C:\\OUT\\") + f.out);
    EXPECT_EQ(memcmp(&a.fdateLastWrite, &b.fdateLastWrite, 2), 0) << f.in;
    EXPECT_EQ(memcmp(&a.ftimeLastWrite, &b.ftimeLastWrite, 2), 0) << f.in;
    EXPECT_EQ(a.attrFile, b.attrFile) << f.in;
  }
  EXPECT_EQ(Status("C:\\OUT\\B.BIN").attrFile & FILE_READONLY, (ULONG)FILE_READONLY);
  if (fEas) {
    EXPECT_EQ(Status("C:\\OUT\\B.BIN").attrFile, (ULONG)(0x22 | FILE_READONLY));
    EXPECT_EQ(Ea("OUT/C.EA", "user.KEY"), "value");
    EXPECT_EQ(Ea("OUT/C.EA", "user.CRIT"), "c");
    EXPECT_NE(Ea("OUT/C.EA", "user.os2:critical").find("CRIT"), std::string::npos);
    EXPECT_EQ(Ea("OUT/D.NUL", "user.ONLY"), "x");
    EXPECT_EQ(Ea("OUT/A.TXT", "user.os2:critical"), "<none>");
  }
}

TEST_F(Mkpacked, OlderVersionsAndRefusedCommandLines) {
  WriteHost("A.TXT", MixedData(5000, 4));
  WriteHost("LONGNAME.TEXT", MixedData(10, 5));
  ASSERT_EQ(Run("-v 1.1 V11.PA_ A.TXT"), 0);
  std::vector<uint8_t> v11 = ReadHost("V11.PA_");
  ASSERT_GE(v11.size(), 23u);
  EXPECT_EQ(v11[2] | (v11[3] << 8), 0x0A14);
  UnpackFile("V11.PA_");
  EXPECT_TRUE(ReadHost("OUT/A.TXT") == ReadHost("A.TXT"));
  ASSERT_EQ(Run("-v 1.3 V13.PA_ A.TXT"), 0);
  EXPECT_EQ(ReadHost("V13.PA_")[2], 0xFF);
  UnpackFile("V13.PA_");
  EXPECT_TRUE(ReadHost("OUT/A.TXT") == ReadHost("A.TXT"));

  EXPECT_NE(Run("-v 1.1 BAD.PA_ A.TXT A.TXT"), 0);    // one member only
  EXPECT_NE(Run("-v 1.1 BAD.PA_ LONGNAME.TEXT"), 0);  // not an 8.3 name
  EXPECT_NE(Run("-v 3.0 BAD.PA_ A.TXT"), 0);
  EXPECT_NE(Run("BAD.PA_ MISSING"), 0);
  EXPECT_NE(Run("BAD.PA_"), 0);
  EXPECT_TRUE(g_messages.empty());
}

}  // namespace
