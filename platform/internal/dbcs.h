// Double-byte characters in the names the layer splits, matches and folds: under
// a double-byte code page (OS2_CODEPAGE) a lead byte and the byte after it are
// one character, and that trail byte is never a separator, a wildcard or a
// letter to fold.
#pragma once
#include <cstddef>

namespace os2 {

// The process's code page: OS2_CODEPAGE, 850 when unset, 0 when it is no number.
unsigned long ProcessCodePage();
// True for a code page the layer knows (DosQueryDBCSEnv answers for it).
bool IsKnownCodePage(unsigned long codePage);

// True when c is a lead byte of the process's code page.
bool IsDbcsLeadByte(unsigned char c);

// Byte c upper-cased with the country's case map of the process's code page
// (DosMapCase's); a byte that is no letter, or whose upper case the code page
// lacks, stays as it is.
unsigned char UpperOf(unsigned char c);

// The length of the character at p (1, or 2 for a lead byte followed by a
// trail byte; a lead byte at the end of the text stands alone).
inline size_t CharLength(const char* p) {
  return IsDbcsLeadByte(static_cast<unsigned char>(p[0])) && p[1] != '\0' ? 2 : 1;
}

}  // namespace os2
