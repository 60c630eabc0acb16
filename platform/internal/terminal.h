// The controlling terminal, shared by full-screen text (Vio/Kbd) and the
// Presentation Manager drawing. The screen is a grid of cells (a code-page
// character and an attribute byte) as large as the terminal, drawn with the
// terminal's colours and box-drawing characters; full-screen text uses its 80 x
// 25 top left corner, the text screen. Without a terminal on standard output
// the display is headless: drawing does nothing and no key ever comes.
#pragma once
#include <cstdint>
#include <string>

namespace os2::term {

// The text screen of full-screen programs.
constexpr int kCols = 80;
constexpr int kRows = 25;

// True when standard output is a terminal that could be opened for drawing.
bool Available();

// The terminal's rows and columns now: the desktop's size. Headless, or when
// the terminal does not tell, the text screen's.
void Size(int* rows, int* cols);
// Whether the terminal has been resized since the last call (or the first look
// at its size); what it shows is then to be drawn anew (Redraw).
bool TakeResize();

// Puts n cells (character, attribute pairs) at row/col of the text screen and
// shows them; a run continues on the next rows, and ends at the screen's end.
void PutCells(int row, int col, const uint8_t* cells, int n);
// Reads back n cells from the text screen.
void GetCells(int row, int col, uint8_t* cells, int n);
// The same for one row of the whole grid: the run is cut at the edges.
void PutRow(int row, int col, const uint8_t* cells, int n);
void GetRow(int row, int col, uint8_t* cells, int n);
// Draws the whole grid again (after a resize, which leaves the terminal's
// screen as the terminal chose).
void Redraw();
// Cursor position and visibility.
void SetCursor(int row, int col);
void GetCursor(int* row, int* col);
void ShowCursor(bool visible);
// Full-screen text shares the terminal's own screen with what the program
// writes to its standard output, as in a text-mode session: that text stays
// where the program's output left the cursor, and everything stays on the
// terminal after the program ends. Takes effect at the first drawing; without
// it (Presentation Manager) drawings go to the alternate screen, and the user's
// own screen comes back at the end.
void ShareScreenWithOutput();
// Flushes pending output to the terminal.
void Flush();
// Sounds the terminal's bell.
void Bell();

// Raw key input: the next byte typed, or -1 after timeoutMs (-1 = wait for ever;
// headless: -1 at once; a resize ends a wait with an end early, with -1). Ctrl+C arrives as 3. Escape sequences of cursor and
// function keys are translated to the platform's two-byte form (0xE0, scan).
int ReadKey(int timeoutMs);
void FlushKeys();
// Gives the keyboard back to the terminal's own input modes (Ctrl+C a signal
// again) until the next ReadKey; for programs that read keys only now and then.
void ReleaseKeys();

// The terminal's (UTF-8) text for a character of the current code page.
std::string TextOfChar(uint8_t c);

// Leaves the full screen: the terminal's own screen (unless it was shared),
// cursor, colours and input mode come back. Done at exit and on fatal signals too; drawing again re-enters it.
void LeaveScreen();
// Fills the whole grid with blanks of attribute attr and shows it.
void Clear(uint8_t attr);

}  // namespace os2::term
