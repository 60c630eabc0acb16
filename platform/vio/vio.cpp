// Vio: the full-screen text calls over the terminal's cell grid.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "internal/faults.h"
#include "internal/terminal.h"
#include "os2/errors.h"
#include "os2/vio.h"

namespace {

using os2::term::kCols;
using os2::term::kRows;

// Calls on handle 0 check their arguments, then read or change a grid of two-byte cells, character
// first and attribute second. The three write calls take the room left on the screen from
// CheckPosition, cut their count to it and pass a run of cells to Draw. VioReadCellStr clips the
// same way but reads, while VioScrollUp reads rows back and redraws them higher up. The cursor
// shape is kept here; the cells and the cursor position belong to the terminal layer.
constexpr int kCells = kCols * kRows;

// The cursor shape is only remembered: a terminal shows its own cursor, and
// only whether it is shown follows the shape.
VIOCURSORINFO g_cursorShape = {14, 15, 1, 0};

// Checks a start position; answers the number of cells left from it to the end
// of the screen.
APIRET16 CheckPosition(USHORT usRow, USHORT usColumn, int* pcLeft) {
  // Both limits are exclusive, so on success at least one cell is left: on an 80 by 25 grid, row
  // 24, column 70 leaves 2000 - 1990 = 10. On failure *pcLeft stays unset.
  if (usRow >= kRows) return ERROR_VIO_ROW;
  if (usColumn >= kCols) return ERROR_VIO_COL;
  *pcLeft = kCells - (usRow * kCols + usColumn);
  return NO_ERROR;
}

// The text screen is the session's: the program's own output shares it.
void Draw(int row, int col, const uint8_t* cells, int n) {
  os2::term::ShareScreenWithOutput();
  os2::term::PutCells(row, col, cells, n);
}

}  // namespace

APIRET16 VioGetConfig(USHORT usConfigId, PVIOCONFIGINFO pvioin, HVIO hvio) {
  OS2_FAULT_POINT("VioGetConfig");
  if (hvio != 0) return ERROR_VIO_INVALID_HANDLE;
  // Ids 0 to 2 all get the same answer. A size below 2 has no room even for the cb field that is
  // written back.
  if (!pvioin || usConfigId > 2 || pvioin->cb < 2) return ERROR_VIO_INVALID_PARMS;
  VIOCONFIGINFO info;
  std::memset(&info, 0, sizeof info);
  bool mono = std::getenv("NO_COLOR") != nullptr;
  // The caller's cb caps the copy, so a shorter structure gets just its leading fields, and cb
  // comes back as the number of bytes filled.
  info.cb = std::min<USHORT>(pvioin->cb, sizeof info);
  info.adapter = DISPLAY_VGA;
  info.display = mono ? MONITOR_8503 : MONITOR_851X_COLOR;
  info.cbMemory = 256 * 1024;
  info.HWBufferSize = kCells * 2;
  info.FullSaveSize = kCells * 2;
  info.PartSaveSize = kCells * 2;
  std::memcpy(pvioin, &info, info.cb);
  return NO_ERROR;
}

APIRET16 VioGetCurType(PVIOCURSORINFO pvioCursorInfo, HVIO hvio) {
  OS2_FAULT_POINT("VioGetCurType");
  if (hvio != 0) return ERROR_VIO_INVALID_HANDLE;
  if (!pvioCursorInfo) return ERROR_VIO_INVALID_PARMS;
  *pvioCursorInfo = g_cursorShape;
  return NO_ERROR;
}

APIRET16 VioSetCurType(PVIOCURSORINFO pvioCursorInfo, HVIO hvio) {
  OS2_FAULT_POINT("VioSetCurType");
  if (hvio != 0) return ERROR_VIO_INVALID_HANDLE;
  if (!pvioCursorInfo) return ERROR_VIO_INVALID_PARMS;
  // Scan lines of a cell: 0 to 31, or the negative percentage form (-1..-100).
  auto lineOk = [](USHORT v) { return v < 32 || v >= 0xFF9C; };
  // As a USHORT, -100 is 65536 - 100 = 0xFF9C, so 32 to 0xFF9B is refused. The checks precede the
  // store, so a refused call leaves the old shape in place.
  if (!lineOk(pvioCursorInfo->yStart) || !lineOk(pvioCursorInfo->cEnd) ||
      pvioCursorInfo->cx > 1)
    return ERROR_VIO_INVALID_PARMS;
  g_cursorShape = *pvioCursorInfo;
  // An attr of 0xFFFF hides the cursor; any other value shows it.
  os2::term::ShowCursor(pvioCursorInfo->attr != 0xFFFF);
  return NO_ERROR;
}

APIRET16 VioGetCurPos(PUSHORT pusRow, PUSHORT pusColumn, HVIO hvio) {
  OS2_FAULT_POINT("VioGetCurPos");
  if (hvio != 0) return ERROR_VIO_INVALID_HANDLE;
  if (!pusRow || !pusColumn) return ERROR_VIO_INVALID_PARMS;
  int row = 0, col = 0;
  os2::term::GetCursor(&row, &col);
  *pusRow = static_cast<USHORT>(row);
  *pusColumn = static_cast<USHORT>(col);
  return NO_ERROR;
}

APIRET16 VioSetCurPos(USHORT usRow, USHORT usColumn, HVIO hvio) {
  OS2_FAULT_POINT("VioSetCurPos");
  if (hvio != 0) return ERROR_VIO_INVALID_HANDLE;
  // A position off the screen is refused, not clamped, and the cursor stays where it was.
  if (usRow >= kRows) return ERROR_VIO_ROW;
  if (usColumn >= kCols) return ERROR_VIO_COL;
  os2::term::SetCursor(usRow, usColumn);
  return NO_ERROR;
}

APIRET16 VioWrtCellStr(PCH pchCellStr, USHORT cb, USHORT usRow, USHORT usColumn, HVIO hvio) {
  OS2_FAULT_POINT("VioWrtCellStr");
  if (hvio != 0) return ERROR_VIO_INVALID_HANDLE;
  int cLeft;
  if (APIRET16 rc = CheckPosition(usRow, usColumn, &cLeft)) return rc;
  // The position is checked first, so a bad one fails even with nothing to write, while a zero
  // length succeeds with a null pointer.
  if (cb == 0) return NO_ERROR;
  if (!pchCellStr) return ERROR_VIO_INVALID_PARMS;
  // cb counts bytes: 7 bytes give 3 cells and the odd one is dropped. The run may pass the end of
  // its row but stops at the end of the screen.
  int n = std::min<int>(cb / 2, cLeft);
  Draw(usRow, usColumn, reinterpret_cast<const uint8_t*>(pchCellStr), n);
  return NO_ERROR;
}

APIRET16 VioWrtCharStrAtt(PCH pchString, USHORT cb, USHORT usRow, USHORT usColumn, PBYTE pAttr,
                          HVIO hvio) {
  OS2_FAULT_POINT("VioWrtCharStrAtt");
  if (hvio != 0) return ERROR_VIO_INVALID_HANDLE;
  int cLeft;
  if (APIRET16 rc = CheckPosition(usRow, usColumn, &cLeft)) return rc;
  if (cb == 0) return NO_ERROR;
  if (!pchString || !pAttr) return ERROR_VIO_INVALID_PARMS;
  // Here cb counts characters of one byte each, so it is not halved.
  int n = std::min<int>(cb, cLeft);
  std::vector<uint8_t> cells(2 * static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    cells[2 * i] = static_cast<uint8_t>(pchString[i]);
    // One attribute byte serves the whole string.
    cells[2 * i + 1] = *pAttr;
  }
  Draw(usRow, usColumn, cells.data(), n);
  return NO_ERROR;
}

APIRET16 VioWrtNCell(PBYTE pCell, USHORT usTimes, USHORT usRow, USHORT usColumn, HVIO hvio) {
  OS2_FAULT_POINT("VioWrtNCell");
  if (hvio != 0) return ERROR_VIO_INVALID_HANDLE;
  int cLeft;
  if (APIRET16 rc = CheckPosition(usRow, usColumn, &cLeft)) return rc;
  if (usTimes == 0) return NO_ERROR;
  if (!pCell) return ERROR_VIO_INVALID_PARMS;
  int n = std::min<int>(usTimes, cLeft);
  std::vector<uint8_t> cells(2 * static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    cells[2 * i] = pCell[0];
    cells[2 * i + 1] = pCell[1];
  }
  Draw(usRow, usColumn, cells.data(), n);
  return NO_ERROR;
}

APIRET16 VioReadCellStr(PCH pchCellStr, PUSHORT pcb, USHORT usRow, USHORT usColumn, HVIO hvio) {
  OS2_FAULT_POINT("VioReadCellStr");
  if (hvio != 0) return ERROR_VIO_INVALID_HANDLE;
  if (!pcb) return ERROR_VIO_INVALID_PARMS;
  int cLeft;
  if (APIRET16 rc = CheckPosition(usRow, usColumn, &cLeft)) return rc;
  // *pcb is the buffer size in bytes on entry and the bytes stored on return. With room for no
  // cell, a null buffer is accepted and *pcb becomes 0.
  int n = std::min<int>(*pcb / 2, cLeft);
  if (n > 0 && !pchCellStr) return ERROR_VIO_INVALID_PARMS;
  if (n > 0) os2::term::GetCells(usRow, usColumn, reinterpret_cast<uint8_t*>(pchCellStr), n);
  *pcb = static_cast<USHORT>(2 * n);
  return NO_ERROR;
}

APIRET16 VioScrollUp(USHORT usTopRow, USHORT usLeftCol, USHORT usBotRow, USHORT usRightCol,
                     USHORT cbLines, PBYTE pCell, HVIO hvio) {
  OS2_FAULT_POINT("VioScrollUp");
  if (hvio != 0) return ERROR_VIO_INVALID_HANDLE;
  if (!pCell) return ERROR_VIO_INVALID_PARMS;
  int top = usTopRow, left = usLeftCol;
  // The far edges are clamped, so 0xFFFF reaches the last row or column, whereas a top or left
  // edge off the screen is an error.
  int bottom = std::min<int>(usBotRow, kRows - 1), right = std::min<int>(usRightCol, kCols - 1);
  if (top >= kRows || left >= kCols) return ERROR_VIO_INVALID_PARMS;
  if (top > bottom || left > right || cbLines == 0) return NO_ERROR;
  int width = right - left + 1, height = bottom - top + 1;
  // A shift of the full height or more moves no row and fills the whole rectangle.
  int shift = std::min<int>(cbLines, height);
  std::vector<uint8_t> row(2 * static_cast<size_t>(width));
  // Going from the top down, each row is read before it is overwritten. With top 2, bottom 6 and
  // shift 2, rows 4 to 6 move to 2 to 4, and rows 5 and 6 are filled below.
  for (int r = top; r + shift <= bottom; ++r) {
    os2::term::GetCells(r + shift, left, row.data(), width);
    Draw(r, left, row.data(), width);
  }
  for (int i = 0; i < width; ++i) {
    row[2 * i] = pCell[0];
    row[2 * i + 1] = pCell[1];
  }
  for (int r = bottom - shift + 1; r <= bottom; ++r) Draw(r, left, row.data(), width);
  return NO_ERROR;
}
