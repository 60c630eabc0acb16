// What the terminal's description (terminfo, for TERM) says the screen sends
// and its keys send. A terminal without a description, or a capability its
// description lacks, gets the ECMA-48 and DEC forms that xterm, tmux, screen
// and the Linux console all take.
#pragma once
#include <string>
#include <vector>

namespace os2::term {

struct TermCaps {
  std::string enterAlt, leaveAlt;        // the alternate screen: smcup, rmcup
  std::string clear;                     // clear (home and erase)
  std::string hideCursor, showCursor;    // civis; cnorm, see TermCaps()
  std::string wrapOff, wrapOn;           // rmam, smam
  std::string saveCursor, restoreCursor; // sc, rc
  std::string bellSeq;                   // bel
  bool colours = true;                   // eight colours or more
  std::string cup;                       // cup, for Move
  struct Key {
    std::string seq;  // what the key sends, escape first
    int scan;         // the platform's scan code for it
  };
  std::vector<Key> keys;  // the description's cursor, editing and function keys
};

// Read once, from the description of TERM for the terminal fd.
const TermCaps& Caps(int fd);
// The sequence that moves the cursor to row/col (from 0).
std::string Move(const TermCaps& caps, int row, int col);
// Attribute attr (the display adapter's: foreground low, background high
// nibble, the adapter's colour order) as a colour sequence, after a reset to
// the terminal's own colours; empty for a terminal without colours.
std::string Colour(const TermCaps& caps, int attr);
// Back to the terminal's own colours and attributes.
std::string Reset(const TermCaps& caps);

}  // namespace os2::term
