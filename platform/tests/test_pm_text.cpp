// Text measuring with WinDrawText: one character is 8 x 16 pixels; DT_WORDBREAK
// counts the whole words that fit on the first line; DT_QUERYEXTENT gives their box
// and draws nothing.
#include <gtest/gtest.h>

#include <string>

#include "os2.h"

namespace {

class Text : public ::testing::Test {
 protected:
  void SetUp() override {
    hab = WinInitialize(0);
    hmq = WinCreateMsgQueue(hab, 0);
    ASSERT_NE(hmq, NULLHANDLE);
    ASSERT_TRUE(WinRegisterClass(hab, "TextTest", WinDefWindowProc, 0, 0));
    hwnd = WinCreateWindow(HWND_DESKTOP, "TextTest", "", 0, 0, 0, 324, 16, NULLHANDLE, HWND_TOP,
                           1, nullptr, nullptr);
    ASSERT_NE(hwnd, NULLHANDLE);
    hps = WinGetPS(hwnd);
    ASSERT_NE(hps, NULLHANDLE);
  }
  void TearDown() override {
    WinReleasePS(hps);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
  }
  LONG Measure(const std::string& s, LONG width, ULONG flags, RECTL* box = nullptr) {
    RECTL r{0, 0, width, 16};
    LONG n = WinDrawText(hps, static_cast<LONG>(s.size()), s.c_str(), &r, 0, 0,
                         DT_QUERYEXTENT | flags);
    if (box) *box = r;
    return n;
  }
  HAB hab = 0;
  HMQ hmq = 0;
  HWND hwnd = 0;
  HPS hps = 0;
};

TEST_F(Text, WordBreakCountsTheWordsThatFit) {
  const std::string base = "Loading files. . .";
  struct Case {
    std::string text;
    LONG width;
    LONG count;
  } cases[] = {
      {base, 324, 18},                       // fits
      {base + " . . . . . .", 324, 30},
      {"", 324, 0},
      {"abcdefghij", 40, 5},                 // one word wider than the line is cut
      {"abc def", 48, 4},                    // "abc" and the blank after it
      {"abc def", 56, 7},                    // exactly fits
      {"abc   def", 40, 6},                  // the blanks after the last word count
      {"ab\r\ncd", 324, 4},                  // a line end ends the line and counts
      {"ab\ncd", 324, 3},
      {"abc", 4, 0},                         // not even one character fits
  };
  for (const Case& c : cases)
    EXPECT_EQ(Measure(c.text, c.width, DT_WORDBREAK), c.count) << '"' << c.text << '"';
}

TEST_F(Text, AStatusLineGrowsUntilTheNextStepNoLongerFits) {
  // 324 pixels hold 40 characters: the text grows two characters at a time from 18
  // and the step to 42 is the first that does not fit whole.
  std::string text = "Loading files. . .";
  std::vector<size_t> fitted;
  for (;;) {
    std::string next = text + " .";
    LONG n = Measure(next, 324, DT_WORDBREAK | DT_LEFT | DT_VCENTER);
    if (n < static_cast<LONG>(next.size())) {
      EXPECT_EQ(next.size(), 42u);
      EXPECT_EQ(n, 41);
      break;
    }
    text = next;
    fitted.push_back(text.size());
    ASSERT_LT(text.size(), 100u);
  }
  EXPECT_EQ(fitted.front(), 20u);
  EXPECT_EQ(fitted.back(), 40u);
}

TEST_F(Text, WithoutWordBreakEverythingCounts) {
  EXPECT_EQ(Measure("abcdefghij", 40, 0), 10);
  RECTL r{0, 0, 40, 16};
  EXPECT_EQ(WinDrawText(hps, -1, "NUL ended", &r, 0, 0, DT_QUERYEXTENT), 9);
}

TEST_F(Text, ExtentIsTheBoxOfTheFittingText) {
  RECTL box;
  ASSERT_EQ(Measure("abc def", 48, DT_WORDBREAK | DT_LEFT, &box), 4);
  EXPECT_EQ(box.xLeft, 0);
  EXPECT_EQ(box.xRight, 24);  // "abc": the blank is counted, not shown
  Measure("abcd", 100, DT_CENTER, &box);
  EXPECT_EQ(box.xLeft, 34);
  EXPECT_EQ(box.xRight, 66);
  Measure("abcd", 100, DT_RIGHT, &box);
  EXPECT_EQ(box.xLeft, 68);
  EXPECT_EQ(box.xRight, 100);
  RECTL tall{0, 0, 100, 48};
  WinDrawText(hps, 4, "abcd", &tall, 0, 0, DT_QUERYEXTENT | DT_VCENTER);
  EXPECT_EQ(tall.yBottom, 16);
  EXPECT_EQ(tall.yTop, 32);
}

TEST_F(Text, DrawingAnswersTheCountAndLeavesTheRectangle) {
  RECTL r{0, 0, 48, 16};
  EXPECT_EQ(WinDrawText(hps, 7, "abc def", &r, CLR_DEFAULT, CLR_BACKGROUND, DT_WORDBREAK), 4);
  EXPECT_EQ(r.xRight, 48);
  EXPECT_EQ(r.yTop, 16);
}

TEST_F(Text, PresentationSpacesAreChecked) {
  RECTL r{0, 0, 48, 16};
  EXPECT_EQ(WinDrawText(0x4711, 3, "abc", &r, 0, 0, DT_QUERYEXTENT), 0);
  EXPECT_EQ(WinGetPS(0x4711), NULLHANDLE);
  HPS second = WinGetPS(hwnd);
  ASSERT_NE(second, NULLHANDLE);
  EXPECT_NE(second, hps);
  EXPECT_TRUE(WinReleasePS(second));
  EXPECT_FALSE(WinReleasePS(second));
  // A window's presentation spaces end with it.
  HPS third = WinGetPS(hwnd);
  ASSERT_TRUE(WinDestroyWindow(hwnd));
  EXPECT_FALSE(WinReleasePS(third));
  EXPECT_EQ(WinDrawText(hps, 3, "abc", &r, 0, 0, DT_QUERYEXTENT), 0);
  hps = 0;
}

}  // namespace
