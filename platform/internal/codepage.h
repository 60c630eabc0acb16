// Display code pages to Unicode, for the terminal.
#pragma once
#include <cstdint>
#include <string>

namespace os2::term {

// The code point the display shows for byte c of the given code page. A code
// page whose every byte is one character of its own in the C library's
// converter ("IBM437", "IBM850", "IBM852", ...) is shown as such; any other
// (a double-byte one, or one the converter does not know) counts as 850.
char32_t UnicodeOfChar(uint8_t c, int codePage);
// OS2_CODEPAGE's code page when it can be shown (as above), else 850.
int DisplayCodePage();
// UTF-8 text of byte c of the given code page.
std::string TextOfChar(uint8_t c, int codePage);
// The character of byte c (0x80-0xFF) in a code page whose every byte is one
// character of the C library's converter; false for any other code page.
bool CharOfByte(uint8_t c, int codePage, char32_t* pch);

}  // namespace os2::term
