// Display code pages as Unicode, for showing cells on a UTF-8 terminal.
//
// The upper half of a code page (0x80-0xFF) is the C library's: iconv converts
// each byte once, and the table is kept. Cells hold the glyphs the display
// adapter shows, so the control range 0x01-0x1F and 0x7F are their pictures
// (smileys, arrows, house), not controls, in every code page; 0x00 shows as a
// blank, as on the adapter. The converter knows them only as controls, so the
// pictures are ours.
#include "internal/codepage.h"

#include <iconv.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace os2::term {
namespace {

constexpr char32_t kLow[32] = {
    U' ',    U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022',
    U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C',
    U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8',
    U'\u2191', U'\u2193', U'\u2192', U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC',
};
constexpr char32_t kHouse = U'\u2302';  // 0x7F

constexpr int kDefaultCodePage = 850;

// The upper half of one code page; complete is false when the converter does
// not know the code page or a byte of it is no character by itself.
struct UpperHalf {
  bool complete = false;
  char32_t chars[128] = {};
};

UpperHalf Convert(int codePage) {
  UpperHalf h;
  std::string name = "IBM" + std::to_string(codePage);
  iconv_t cd = iconv_open("UTF-32LE", name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return h;
  h.complete = true;
  for (int b = 0x80; b < 0x100 && h.complete; ++b) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);  // a fresh state for each byte
    char in = static_cast<char>(b);
    unsigned char out[8];
    char* pin = &in;
    char* pout = reinterpret_cast<char*>(out);
    size_t cbIn = 1, cbOut = sizeof out;
    if (iconv(cd, &pin, &cbIn, &pout, &cbOut) == static_cast<size_t>(-1) || cbOut != sizeof out - 4) {
      h.complete = false;
      break;
    }
    h.chars[b - 0x80] = static_cast<char32_t>(out[0] | out[1] << 8 | out[2] << 16 | out[3] << 24);
  }
  iconv_close(cd);
  return h;
}

// The table of a code page, converted on first use (entries of a map stay
// where they are).
const UpperHalf& TableOf(int codePage) {
  static std::mutex lock;
  static std::map<int, UpperHalf> tables;
  std::lock_guard<std::mutex> guard(lock);
  auto it = tables.find(codePage);
  if (it == tables.end()) it = tables.emplace(codePage, Convert(codePage)).first;
  return it->second;
}

std::string Utf8(char32_t u) {
  std::string s;
  if (u < 0x80) {
    s += static_cast<char>(u);
  } else if (u < 0x800) {
    s += static_cast<char>(0xC0 | (u >> 6));
    s += static_cast<char>(0x80 | (u & 0x3F));
  } else if (u < 0x10000) {
    s += static_cast<char>(0xE0 | (u >> 12));
    s += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (u >> 18));
    s += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (u & 0x3F));
  }
  return s;
}

}  // namespace

char32_t UnicodeOfChar(uint8_t c, int codePage) {
  if (c < 0x20) return kLow[c];
  if (c == 0x7F) return kHouse;
  if (c < 0x80) return c;
  const UpperHalf* h = &TableOf(codePage);
  if (!h->complete) h = &TableOf(kDefaultCodePage);
  // Without the converter's tables a byte shows as a middle dot, not as
  // something the terminal would take for a control.
  return h->complete ? h->chars[c - 0x80] : U'\u00B7';
}

bool CharOfByte(uint8_t c, int codePage, char32_t* pch) {
  const UpperHalf& h = TableOf(codePage);
  if (c < 0x80 || !h.complete) return false;
  *pch = h.chars[c - 0x80];
  return true;
}

int DisplayCodePage() {
  // Read once: the code page of a process does not change under it.
  static const int cp = [] {
    const char* env = std::getenv("OS2_CODEPAGE");
    int n = env ? std::atoi(env) : 0;
    return n > 0 && TableOf(n).complete ? n : kDefaultCodePage;
  }();
  return cp;
}

std::string TextOfChar(uint8_t c) { return Utf8(UnicodeOfChar(c, DisplayCodePage())); }

std::string TextOfChar(uint8_t c, int codePage) { return Utf8(UnicodeOfChar(c, codePage)); }

}  // namespace os2::term
