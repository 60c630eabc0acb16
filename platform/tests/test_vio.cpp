// Vio, Kbd and DosBeep: the screen's cells, the cursor, keys with their scan
// codes, and the error codes of each call.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "os2.h"

namespace {

// The test program's own screen is headless (no terminal on standard output
// under the test runner); the cells are kept all the same.
class VioScreen : public ::testing::Test {
 protected:
  // The cells outlive a single test, so each one starts by blanking them. 0xFFFF for the bottom
  // row, right column and line count stands for the whole screen.
  void SetUp() override {
    BYTE blank[2] = {' ', 0x07};
    ASSERT_EQ(VioScrollUp(0, 0, 0xFFFF, 0xFFFF, 0xFFFF, blank, 0), 0);
  }
  // A cell is two bytes, the character and then its attribute. The byte count goes in as the size
  // wanted and comes back as the size read, so the text is shorter than n where the screen ends.
  // The buffer holds 80 cells, which is the limit for n.
  static std::string RowText(USHORT row, USHORT col, int n) {
    CHAR cells[160];
    USHORT cb = static_cast<USHORT>(2 * n);
    EXPECT_EQ(VioReadCellStr(cells, &cb, row, col, 0), 0);
    std::string s;
    for (int i = 0; i < cb / 2; ++i) s += cells[2 * i];
    return s;
  }
  // The attribute is the cell's second byte. The cast keeps values from 0x80 up from comparing as
  // negative where CHAR is signed.
  static BYTE AttrAt(USHORT row, USHORT col) {
    CHAR cell[2];
    USHORT cb = 2;
    EXPECT_EQ(VioReadCellStr(cell, &cb, row, col, 0), 0);
    return static_cast<BYTE>(cell[1]);
  }
};

TEST_F(VioScreen, CellStringsWrapToTheNextRowAndStopAtTheEnd) {
  CHAR cells[] = {'a', 0x71, 'b', 0x72, 'c', 0x73, 'd', 0x74};
  // Columns 78 and 79 take the first two cells, and the other two go on at column 0 of row 4,
  // which puts 'd' with its attribute 0x74 at column 1.
  ASSERT_EQ(VioWrtCellStr(cells, sizeof cells, 3, 78, 0), 0);
  EXPECT_EQ(RowText(3, 78, 2), "ab");
  EXPECT_EQ(RowText(4, 0, 2), "cd");
  EXPECT_EQ(AttrAt(4, 1), 0x74);

  // Only the first cell fits in the last position of the screen. The rest is dropped and the call
  // still succeeds.
  ASSERT_EQ(VioWrtCellStr(cells, sizeof cells, 24, 79, 0), 0);
  EXPECT_EQ(RowText(24, 79, 1), "a");
  CHAR back[8];
  USHORT cb = sizeof back;
  ASSERT_EQ(VioReadCellStr(back, &cb, 24, 78, 0), 0);
  EXPECT_EQ(cb, 4);  // only two cells are left to the end of the screen
}

TEST_F(VioScreen, CharStringsAndRepeatedCells) {
  BYTE attr = 0x70;
  CHAR text[] = "Hello";
  // One attribute serves the whole string. Five characters from column 23 end at column 27, where
  // the attribute is checked.
  ASSERT_EQ(VioWrtCharStrAtt(text, 5, 12, 23, &attr, 0), 0);
  EXPECT_EQ(RowText(12, 23, 5), "Hello");
  EXPECT_EQ(AttrAt(12, 27), 0x70);
  BYTE frame[2] = {0xCD, 0x70};
  // 72 cells from column 4 fill columns 4 to 75, so column 76 must still be blank.
  ASSERT_EQ(VioWrtNCell(frame, 72, 9, 4, 0), 0);
  EXPECT_EQ(RowText(9, 4, 72), std::string(72, static_cast<char>(0xCD)));
  EXPECT_EQ(RowText(9, 76, 1), " ");
}

TEST_F(VioScreen, ScrollUpMovesRowsAndClears) {
  BYTE attr = 0x07;
  for (USHORT r = 0; r < 5; ++r) {
    CHAR c = static_cast<CHAR>('0' + r);
    ASSERT_EQ(VioWrtCharStrAtt(&c, 1, r, 10, &attr, 0), 0);
  }
  BYTE fill[2] = {'.', 0x1F};
  // The window is rows 1 to 3 of column 10. Its top digit, 1, is lost, 2 and 3 move up a row, and
  // the fill cell enters at row 3. Rows 0 and 4 lie outside and keep their digits.
  ASSERT_EQ(VioScrollUp(1, 10, 3, 10, 1, fill, 0), 0);
  EXPECT_EQ(RowText(0, 10, 1), "0");
  EXPECT_EQ(RowText(1, 10, 1), "2");
  EXPECT_EQ(RowText(2, 10, 1), "3");
  EXPECT_EQ(RowText(3, 10, 1), ".");
  EXPECT_EQ(RowText(4, 10, 1), "4");
  ASSERT_EQ(VioScrollUp(0, 0, 0xFFFF, 0xFFFF, 0xFFFF, fill, 0), 0);
  for (USHORT r = 0; r < 25; ++r) EXPECT_EQ(RowText(r, 0, 80), std::string(80, '.'));
  EXPECT_EQ(AttrAt(24, 79), 0x1F);
}

TEST_F(VioScreen, ErrorsOfPositionsAndHandles) {
  CHAR cell[2] = {'x', 7};
  BYTE attr = 7;
  USHORT cb = 2;
  // The calls run while the table is being built, in the order listed; the loop afterwards only
  // compares results. The screen has 25 rows and 80 columns counted from 0, so row 25 and column
  // 80 are the first ones out of range.
  struct Case {
    const char* what;
    APIRET16 rc;
    APIRET16 want;
  } cases[] = {
      {"row 25", VioWrtCellStr(cell, 2, 25, 0, 0), ERROR_VIO_ROW},
      {"column 80", VioWrtCellStr(cell, 2, 0, 80, 0), ERROR_VIO_COL},
      {"handle", VioWrtCellStr(cell, 2, 0, 0, 1), ERROR_VIO_INVALID_HANDLE},
      {"char row", VioWrtCharStrAtt(cell, 1, 30, 0, &attr, 0), ERROR_VIO_ROW},
      {"ncell column", VioWrtNCell(reinterpret_cast<PBYTE>(cell), 3, 0, 99, 0), ERROR_VIO_COL},
      {"read row", VioReadCellStr(cell, &cb, 25, 0, 0), ERROR_VIO_ROW},
      {"cursor row", VioSetCurPos(25, 0, 0), ERROR_VIO_ROW},
      {"cursor column", VioSetCurPos(0, 80, 0), ERROR_VIO_COL},
      {"kbd handle", KbdFlushBuffer(2), ERROR_KBD_INVALID_HANDLE},
      {"beep low", static_cast<APIRET16>(DosBeep(0x24, 1)), ERROR_INVALID_FREQUENCY},
      {"beep high", static_cast<APIRET16>(DosBeep(0x8000, 1)), ERROR_INVALID_FREQUENCY},
  };
  for (const Case& c : cases) EXPECT_EQ(c.rc, c.want) << c.what;
  EXPECT_EQ(DosBeep(1200, 1), 0u);
}

TEST_F(VioScreen, CursorPositionAndShape) {
  ASSERT_EQ(VioSetCurPos(7, 33, 0), 0);
  USHORT row = 0, col = 0;
  ASSERT_EQ(VioGetCurPos(&row, &col, 0), 0);
  EXPECT_EQ(row, 7);
  EXPECT_EQ(col, 33);

  // The cursor's shape is shared by the whole program, so it is kept here and put back at the end.
  VIOCURSORINFO saved;
  ASSERT_EQ(VioGetCurType(&saved, 0), 0);
  VIOCURSORINFO hidden = saved;
  hidden.attr = 0xFFFF;
  ASSERT_EQ(VioSetCurType(&hidden, 0), 0);
  VIOCURSORINFO now;
  ASSERT_EQ(VioGetCurType(&now, 0), 0);
  // The unary plus hands the check a plain value instead of a reference to the structure's field.
  EXPECT_EQ(+now.attr, 0xFFFF);
  VIOCURSORINFO bad = saved;
  // Everything but the start line is a shape the screen itself reported, so the refusal can only
  // come from that line.
  bad.yStart = 40;
  EXPECT_EQ(VioSetCurType(&bad, 0), ERROR_VIO_INVALID_PARMS);
  ASSERT_EQ(VioSetCurType(&saved, 0), 0);
  ASSERT_EQ(VioGetCurType(&now, 0), 0);
  EXPECT_EQ(+now.attr, +saved.attr);
  EXPECT_EQ(+now.yStart, +saved.yStart);
}

TEST(VioConfig, ColourUnlessNoColourIsAsked) {
  VIOCONFIGINFO info;
  std::memset(&info, 0, sizeof info);
  info.cb = sizeof info;
  // The environment the tests run in may already set this variable. Each query must see its
  // present state, as the answer changes between calls in one process.
  unsetenv("NO_COLOR");
  ASSERT_EQ(VioGetConfig(0, &info, 0), 0);
  EXPECT_EQ(+info.display, MONITOR_851X_COLOR);
  setenv("NO_COLOR", "1", 1);
  ASSERT_EQ(VioGetConfig(0, &info, 0), 0);
  EXPECT_EQ(+info.display, MONITOR_8503);
  unsetenv("NO_COLOR");
  // Only the part the caller asked for is filled.
  VIOCONFIGINFO part;
  // The pattern marks bytes the call leaves alone. With cb at 6 the display type is filled in,
  // while cbMemory lies beyond that length and keeps 0xABABABAB.
  std::memset(&part, 0xAB, sizeof part);
  part.cb = 6;
  ASSERT_EQ(VioGetConfig(0, &part, 0), 0);
  EXPECT_EQ(+part.display, MONITOR_851X_COLOR);
  EXPECT_EQ(+part.cbMemory, 0xABABABABu);
}

TEST(Kbd, HeadlessWaitFailsAndNoWaitFindsNothing) {
  if (isatty(STDOUT_FILENO)) GTEST_SKIP() << "run on a terminal: keys could come";
  KBDKEYINFO key;
  // Finding no key is a success for a read that does not wait; only the clear status bit tells
  // that nothing came. A waiting read fails instead, as no key could ever end it.
  EXPECT_EQ(KbdCharIn(&key, IO_NOWAIT, 0), 0);
  EXPECT_EQ(key.fbStatus & KBDTRF_FINAL_CHAR_IN, 0);
  EXPECT_EQ(KbdCharIn(&key, IO_WAIT, 0), ERROR_KBD_DETACHED);
  // 7 is neither IO_WAIT nor IO_NOWAIT.
  EXPECT_EQ(KbdCharIn(&key, 7, 0), ERROR_KBD_INVALID_IOWAIT);
  EXPECT_EQ(KbdCharIn(&key, IO_WAIT, 1), ERROR_KBD_INVALID_HANDLE);
}

}  // namespace
