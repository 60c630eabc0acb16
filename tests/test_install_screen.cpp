// INSTALL attended, on a pseudo-terminal whose screen is read back: the
// progress dialog, its growing dots, Escape, the error box and the alarm, and
// the hand-over to the utility's own box.
#include <gtest/gtest.h>

#include "test_install_harness.h"

namespace {

using namespace install_test;

const std::string kLoading = "Loading files. . .";

struct ScreenRun : ::testing::Test {
  Scratch scratch{"screen"};
  std::string medium, c;
  std::map<std::string, std::string> vars;
  void SetUp() override {
    int m, s;
    if (openpty(&m, &s, nullptr, nullptr, nullptr) != 0) GTEST_SKIP() << "no pseudo-terminal to be had";
    close(m);
    close(s);
    medium = scratch.Sub("a");
    c = scratch.Sub("c");
    vars["OS2_DRIVES"] = "A:=" + medium + ",floppy;C:=" + c + ",fixed,free=3000000";
    vars["OS2_INSTANCE"] = "e2e_screen_" + std::to_string(getpid()) + "_" +
                           ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
};

TEST_F(ScreenRun, ProgressDialogCentredWithGrowingDotsAndEscapeChangesNothing) {
  // A slow medium: the unpacker waits for INSTALL.IN_ while the screen is read.
  MakeMedium(medium, false);
  PackedPipe packed(medium);
  PtyRun run(medium + "/INSTALL.EXE", {"/l1=C:\\S.LOG"}, vars);
  ASSERT_TRUE(run.WaitFor("Please wait")) << run.screen.Text();
  ASSERT_TRUE(run.WaitFor(kLoading)) << run.screen.Text();
  // The frame's last corner: the whole dialog is on the screen.
  for (int i = 0; i < 1500 && run.screen.Text().find("╝") == std::string::npos; ++i) run.Pump(20);
  ASSERT_NE(run.screen.Text().find("╝"), std::string::npos) << run.screen.Text();

  // Centred on the screen: the frame's corners lie as far from both edges.
  int r = 0, col = 0;
  ASSERT_TRUE(run.screen.Find("Please wait", &r, &col));
  ASSERT_GT(r, 0);
  const auto& top = run.screen.cells[r - 1];
  int left = -1, right = -1;
  for (int k = 0; k < Screen::kCols; ++k) {
    if (top[k] == "╔" && left < 0) left = k;
    if (top[k] == "╗") right = k;
  }
  ASSERT_GE(left, 0) << run.screen.Text();
  ASSERT_GT(right, left) << run.screen.Text();
  EXPECT_LE(std::abs(left - (Screen::kCols - 1 - right)), 1) << run.screen.Text();
  int rows = 0;
  for (int k = r; k < Screen::kRows && run.screen.cells[k][left] != "╚"; ++k) ++rows;
  int bottom = r + rows;
  EXPECT_LE(std::abs((r - 1) - (Screen::kRows - 1 - bottom)), 1) << run.screen.Text();

  // The dots grow, one blank and dot at a time.
  EXPECT_TRUE(run.WaitFor(kLoading + " . .")) << run.screen.Text();

  // Escape (and with it Cancel) changes nothing: the dialog stays and goes on.
  run.Send("\x1b");
  EXPECT_FALSE(run.WaitFor("KLVIE", 2));
  EXPECT_FALSE(run.Exited());
  EXPECT_TRUE(run.screen.Contains("Please wait"));
  int before = 0, at = 0;
  ASSERT_TRUE(run.screen.Find(kLoading, &before, &at));
  std::string line = run.screen.Row(before);
  bool changed = false;
  for (int i = 0; i < 500 && !changed; ++i) {
    run.Pump(20);
    changed = run.screen.Row(before) != line;
  }
  EXPECT_TRUE(changed) << "the status line stopped";

  // The sequence goes on: the unpacker gets a packed file that ends too soon.
  ASSERT_GT(packed.WaitForReader(c + "/INSTTEMP.ZQM/ZQMTUPCK.EXE"), 0);
  ASSERT_TRUE(packed.Feed(Slurp(SamplePackedFile()).substr(0, 60000)));
  packed.Close();
  ASSERT_TRUE(run.WaitFor("KLVIE609:")) << run.screen.Text();
  EXPECT_GT(run.screen.bells, 0);  // the alarm
  EXPECT_TRUE(run.WaitFor("Cancel")) << run.screen.Text();
  ASSERT_TRUE(run.WaitExit(30, "\r"));
  EXPECT_EQ(run.result.code, 5636u);
  std::string log = Slurp(c + "/S.LOG");
  EXPECT_NE(log.find("  KLVIE609: "), std::string::npos) << log;
  EXPECT_FALSE(Exists(c + "/INSTTEMP.ZQM"));
}

TEST_F(ScreenRun, UtilityBoxShowsTheSourceDirectoryAndTheFiles) {
  MakeMedium(medium);
  PtyRun run(medium + "/INSTALL.EXE", {}, vars);
  ASSERT_TRUE(run.WaitFor("Arguments: [/4=A:\\]")) << run.screen.Text();
  ASSERT_TRUE(run.WaitFor("ZQMIDLDS.EXE")) << run.screen.Text();
  EXPECT_TRUE(run.screen.Contains("Sample installation utility"));
  EXPECT_EQ(run.screen.bells, 0);
  // The box waits for its OK; until then INSTALL waits for the utility.
  EXPECT_FALSE(run.Exited());
  EXPECT_TRUE(Exists(c + "/INSTTEMP.ZQM/ZQMIDLDS.EXE"));
  ASSERT_TRUE(run.WaitExit(30, "\r"));
  EXPECT_TRUE(run.result.exited);
  EXPECT_EQ(run.result.code, 0u);
  EXPECT_FALSE(Exists(c + "/INSTTEMP.ZQM"));
}

TEST_F(ScreenRun, UnattendedShowsNoWindowOnlyTheAlarm) {
  MakeMedium(medium, false);
  PtyRun run(medium + "/INSTALL.EXE", {"/x", "/l1=C:\\S.LOG"}, vars);
  ASSERT_TRUE(run.WaitExit(30));
  EXPECT_EQ(run.result.code, 5636u);
  EXPECT_EQ(run.raw.find("Please wait"), std::string::npos);
  EXPECT_EQ(run.raw.find("KLVIE"), std::string::npos);
  EXPECT_GT(run.screen.bells, 0);
  EXPECT_NE(Slurp(c + "/S.LOG").find("KLVIE603"), std::string::npos);
}

TEST_F(ScreenRun, PresentationManagerFailingGivesOnlyTheAlarm) {
  MakeMedium(medium);
  for (const char* fault : {"WinInitialize=1", "WinCreateMsgQueue=1"}) {
    SCOPED_TRACE(fault);
    vars["OS2_FAULTS"] = fault;
    PtyRun run(medium + "/INSTALL.EXE", {"/l1=C:\\S.LOG"}, vars);
    ASSERT_TRUE(run.WaitExit(30));
    EXPECT_EQ(run.result.code, 5636u);
    EXPECT_GT(run.screen.bells, 0);
    EXPECT_EQ(run.raw.find("Please wait"), std::string::npos);
    EXPECT_EQ(run.raw.find("KLVIE"), std::string::npos);
    EXPECT_FALSE(Exists(c + "/S.LOG"));
    EXPECT_FALSE(Exists(c + "/INSTTEMP.ZQM"));
  }
}

}  // namespace
