// Failures of the layer's calls during a run, in a process of their own.
#include "fixtures.h"

#include <cstdio>

namespace {

class Faults : public PackedTest, public ::testing::WithParamInterface<const char*> {
 protected:
  std::string Drive(const std::string& faults, const std::string& extra = "") {
    std::string cmd = "OS2_FAULTS='" + faults + "' timeout 60 " OS2_BIN_DIR
                      "/../tests/unpackcore_driver 'C:\\F.PA_' " + GetParam() + " " + extra;
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[256];
    while (p && fgets(buf, sizeof(buf), p)) out += buf;
    EXPECT_EQ(p ? pclose(p) : -1, 0) << out;
    return out;
  }
};

INSTANTIATE_TEST_SUITE_P(Decoders, Faults, ::testing::Values("threaded", "single"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                           return std::string(i.param);
                         });

TEST_P(Faults, RunFailuresDeleteThePartialTargetAndStop) {
  std::vector<mkpacked::PackMember> m = {Member("A.DAT", MixedData(200000, 1)),
                                         Member("B.DAT", MixedData(400000, 2))};
  Pack("F.PA_", mkpacked::kVer20, m);
  struct Case {
    const char* faults;
    const char* expect;
  } cases[] = {
      // The header takes reads 1 to 3; the run's reads come after.
      {"DosWrite#2=112", "MSG 112 4\nUNPACKED 0 ERROR 112 LEVEL 4\n"},
      {"DosRead#5=30", "MSG 30 4\nUNPACKED 0 ERROR 30 LEVEL 4\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Drive(c.faults), c.expect) << c.faults;
    EXPECT_FALSE(HostExists("OUT/A.DAT")) << c.faults;
    EXPECT_FALSE(HostExists("OUT/B.DAT")) << c.faults;
  }
  // A write failing in the second member keeps the first (portions of at most
  // 65,535 bytes, or 32,767 in the threaded run: A takes fewer than nine).
  ASSERT_EQ(Drive("DosWrite#9=112"), "MSG 112 4\nUNPACKED 1 ERROR 112 LEVEL 4\n");
  EXPECT_TRUE(ReadHost("OUT/A.DAT") == m[0].data);
  EXPECT_FALSE(HostExists("OUT/B.DAT"));
}

TEST_P(Faults, ThreadsThatCannotStart) {
  if (std::string(GetParam()) == "single") GTEST_SKIP() << "the single-thread run starts no thread";
  Pack("F.PA_", mkpacked::kVer20, {Member("A.DAT", MixedData(100000, 3))});
  for (const char* f : {"DosCreateThread#1=8", "DosCreateThread#2=8", "DosCreateThread#3=8"}) {
    EXPECT_EQ(Drive(f), "MSG 8 4\nUNPACKED 0 ERROR 8 LEVEL 4\n") << f;
    EXPECT_FALSE(HostExists("OUT/A.DAT")) << f;
  }
}

TEST_P(Faults, RefusedEaListEndsTheRun) {
  mkpacked::PackMember a = Member("A.DAT", MixedData(1000, 4));
  a.eas = {{0, "X", "y"}};
  Pack("F.PA_", mkpacked::kVer20, {a});
  // Level 1 stamps come after the EA list: the first DosSetFileInfo applies it.
  EXPECT_EQ(Drive("DosSetFileInfo#1=255", "ea"), "MSG 255 4\nUNPACKED 0 ERROR 255 LEVEL 4\n");
  EXPECT_FALSE(HostExists("OUT/A.DAT"));
}

}  // namespace
