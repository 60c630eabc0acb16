// Display code pages (437, 850) to Unicode, for the terminal.
#pragma once
#include <cstdint>
#include <string>

namespace os2::term {

// The code point the display shows for byte c of code page 437 or 850 (any
// other value counts as 850, the default).
char32_t UnicodeOfChar(uint8_t c, int codePage);
// 437 when OS2_CODEPAGE says so, else 850.
int DisplayCodePage();
// UTF-8 text of byte c of the given code page.
std::string TextOfChar(uint8_t c, int codePage);

}  // namespace os2::term
