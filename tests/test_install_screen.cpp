// INSTALL attended, on a pseudo-terminal whose screen is read back: the
// progress dialog, its growing dots, Escape, the error box and the alarm, and
// the hand-over to the utility's own box; on terminals smaller and larger than
// 80 x 25, where the desktop is the terminal: the progress dialog centred on it,
// the error box fitting on it with the start of its text and its button row.
#include <gtest/gtest.h>

#include "test_install_harness.h"

namespace {

using namespace install_test;

const std::string kLoading = "Loading files. . .";

struct Size {
  int cols, rows;
};
const Size kSizes[] = {{50, 14}, {132, 43}};

// The double frame whose top left corner is the first "╔" on the screen: all
// four corners on the screen, their rows and columns.
struct Frame {
  int top = -1, left = -1, bottom = -1, right = -1;
};

bool FindFrame(const Screen& screen, Frame* f) {
  for (int r = 0; r < screen.rows && f->top < 0; ++r)
    for (int c = 0; c < screen.cols; ++c)
      if (screen.cells[r][c] == "╔") {
        f->top = r;
        f->left = c;
        break;
      }
  if (f->top < 0) return false;
  for (int c = f->left + 1; c < screen.cols; ++c)
    if (screen.cells[f->top][c] == "╗") f->right = c;
  for (int r = f->top + 1; r < screen.rows; ++r)
    if (screen.cells[r][f->left] == "╚") f->bottom = r;
  return f->right > f->left && f->bottom > f->top && screen.cells[f->bottom][f->right] == "╝";
}

// Centred: as far from the left as from the right edge, and from the top as
// from the bottom (give or take a cell, for odd differences).
void ExpectCentred(const Screen& screen, const Frame& f) {
  EXPECT_LE(std::abs(f.left - (screen.cols - 1 - f.right)), 1) << screen.Text();
  EXPECT_LE(std::abs(f.top - (screen.rows - 1 - f.bottom)), 1) << screen.Text();
}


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

TEST_F(ScreenRun, ProgressDialogCentredOnTheTerminal) {
  MakeMedium(medium, false);
  for (const Size& size : kSizes) {
    SCOPED_TRACE(std::to_string(size.cols) + " x " + std::to_string(size.rows));
    std::filesystem::remove(medium + "/INSTALL.IN_");  // the last size's pipe
    PackedPipe packed(medium);
    PtyRun run(medium + "/INSTALL.EXE", {}, vars, size.rows, size.cols);
    ASSERT_TRUE(run.WaitFor("Loading files")) << run.screen.Text();
    Frame f;
    for (int i = 0; i < 1500 && !FindFrame(run.screen, &f); ++i) {
      f = Frame();
      run.Pump(20);
    }
    ASSERT_TRUE(FindFrame(run.screen, &f)) << run.screen.Text();
    ExpectCentred(run.screen, f);
    int r, col;
    ASSERT_TRUE(run.screen.Find("Please wait", &r, &col));
    EXPECT_EQ(r, f.top + 1) << run.screen.Text();
    // The sequence ends with the utility's box; its OK ends it.
    ASSERT_GT(packed.WaitForReader(c + "/INSTTEMP.ZQM/ZQMTUPCK.EXE"), 0);
    ASSERT_TRUE(packed.Feed(Slurp(SamplePackedFile())));
    packed.Close();
    ASSERT_TRUE(run.WaitFor("[ OK ]")) << run.screen.Text();
    ASSERT_TRUE(run.WaitExit(30, "\r"));
    EXPECT_EQ(run.result.code, 0u);
  }
}

TEST_F(ScreenRun, ErrorBoxFitsWithItsTextAndButton) {
  MakeMedium(medium, false);  // no INSTALL.IN_: KLVIE603
  for (const Size& size : kSizes) {
    SCOPED_TRACE(std::to_string(size.cols) + " x " + std::to_string(size.rows));
    PtyRun run(medium + "/INSTALL.EXE", {}, vars, size.rows, size.cols);
    ASSERT_TRUE(run.WaitFor("[ Cancel ]")) << run.screen.Text();
    ASSERT_TRUE(run.WaitFor("KLVIE603: The compressed")) << run.screen.Text();
    ASSERT_TRUE(run.WaitFor("diskette is in the drive.")) << run.screen.Text();
    Frame f;
    ASSERT_TRUE(FindFrame(run.screen, &f)) << run.screen.Text();
    ExpectCentred(run.screen, f);
    int r, col;
    ASSERT_TRUE(run.screen.Find("KLVIE603:", &r, &col));
    EXPECT_GT(r, f.top);
    EXPECT_GT(col, f.left);
    ASSERT_TRUE(run.screen.Find("[ Cancel ]", &r, &col));
    EXPECT_EQ(r, f.bottom - 1) << run.screen.Text();
    ASSERT_TRUE(run.WaitExit(30, "\r"));
    EXPECT_EQ(run.result.code, 5636u);
  }
}

TEST_F(ScreenRun, DialogLargerThanTheTerminalShowsItsTopLeftAndANote) {
  MakeMedium(medium, false);
  PackedPipe packed(medium);
  PtyRun run(medium + "/INSTALL.EXE", {}, vars, 8, 30);
  ASSERT_TRUE(run.WaitFor("Loading files")) << run.screen.Text();
  ASSERT_TRUE(run.WaitFor("Terminal too small for 44x6")) << run.screen.Text();
  int r, col;
  ASSERT_TRUE(run.screen.Find("Terminal too small", &r, &col));
  EXPECT_EQ(r, 7);
  // Moved left into the terminal: its frame starts in the first column, and
  // what it says begins on the screen.
  ASSERT_TRUE(run.screen.Find("Please wai", &r, &col));
  ASSERT_GT(r, 0);
  EXPECT_EQ(run.screen.cells[r - 1][0], "╔") << run.screen.Text();
  EXPECT_EQ(run.screen.cells[r + 3][0], "║") << run.screen.Text();
  EXPECT_EQ(run.screen.Row(r + 3).rfind("║Loading files", 0), 0u) << run.screen.Text();
}

TEST_F(ScreenRun, ErrorBoxFollowsTheTerminalWhenResized) {
  MakeMedium(medium, false);
  PtyRun run(medium + "/INSTALL.EXE", {}, vars, kSizes[0].rows, kSizes[0].cols);
  ASSERT_TRUE(run.WaitFor("[ Cancel ]")) << run.screen.Text();
  run.Resize(kSizes[1].rows, kSizes[1].cols);
  ASSERT_TRUE(run.WaitFor("[ Cancel ]")) << run.screen.Text();
  ASSERT_TRUE(run.WaitFor("diskette is in the drive.")) << run.screen.Text();
  Frame f;
  ASSERT_TRUE(FindFrame(run.screen, &f)) << run.screen.Text();
  ExpectCentred(run.screen, f);
  ASSERT_TRUE(run.WaitExit(30, "\r"));
  EXPECT_EQ(run.result.code, 5636u);
}

}  // namespace
