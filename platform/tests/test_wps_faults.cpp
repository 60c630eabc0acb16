// Desktop object calls failed on demand: the first lookup and the first setup
// string of this program fail with code 8, as a Win call fails.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "faults_main.h"
#include "os2.h"

namespace {

constexpr const char* kFaults = "WinQueryObject#1=8;WinSetObjectData#1=8";

TEST(DesktopFaults, PlantedFaultGivesTheFailureAnswerAndTheLastError) {
  char tmpl[] = "/tmp/os2desktop.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  setenv("OS2_DESKTOP", tmpl, 1);
  std::ofstream(dir + "/<ZQM_NEXARIUM>") << "77\n";

  EXPECT_EQ(WinGetLastError(0), 0u);
  EXPECT_EQ(WinQueryObject("<ZQM_NEXARIUM>"), NULLHANDLE);
  EXPECT_EQ(WinGetLastError(0), MAKEULONG(8, 8));
  EXPECT_EQ(WinQueryObject("<ZQM_NEXARIUM>"), 77u);

  EXPECT_FALSE(WinSetObjectData(77, "MAKETEMPLATE(1)"));
  EXPECT_EQ(WinGetLastError(0), MAKEULONG(8, 8));
  EXPECT_TRUE(WinSetObjectData(77, "MAKETEMPLATE(2)"));
  std::ifstream in(dir + "/<ZQM_NEXARIUM>", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "77\nMAKETEMPLATE(2)\n");

  unsetenv("OS2_DESKTOP");
  (void)system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace

int main(int argc, char** argv) { return RunWithFaults(argc, argv, kFaults); }
