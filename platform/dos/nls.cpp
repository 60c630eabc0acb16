// Code page and country information. The code page is OS2_CODEPAGE (850 when
// unset); the lead-byte ranges are those of the code page's standard double-byte
// character set. Country information follows the host locale (LC_ALL, LC_TIME,
// LANG): the date and time separators are the first separators of the locale's
// date and time formats.
#include <langinfo.h>
#include <locale.h>
#include <wctype.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <span>

#include "internal/codepage.h"
#include "internal/dbcs.h"
#include "internal/faults.h"
#include "os2/dosnls.h"
#include "os2/errors.h"

namespace {

struct LeadRange {
  unsigned char low, high;
};

struct CodePage {
  ULONG id;
  std::span<const LeadRange> ranges;
};

constexpr LeadRange kJapanese[] = {{0x81, 0x9F}, {0xE0, 0xFC}};
constexpr LeadRange kFullHigh[] = {{0x81, 0xFE}};  // simplified Chinese, Korean, traditional Chinese

constexpr CodePage kCodePages[] = {
    {437, {}},  {850, {}},  {852, {}},  {855, {}},  {857, {}},  {860, {}},
    {861, {}},  {862, {}},  {863, {}},  {864, {}},  {865, {}},  {866, {}},
    {869, {}},  {874, {}},  {1004, {}}, {932, kJapanese}, {936, kFullHigh},
    {949, kFullHigh}, {950, kFullHigh},
};

ULONG CurrentCodePage() {
  const char* env = std::getenv("OS2_CODEPAGE");
  if (!env || !*env) return 850;
  char* end = nullptr;
  unsigned long cp = std::strtoul(env, &end, 10);
  if (*end != '\0') return 0;  // not a number: no code page we know
  return static_cast<ULONG>(cp);
}

const CodePage* FindCodePage(ULONG id) {
  for (const auto& cp : kCodePages)
    if (cp.id == id) return &cp;
  return nullptr;
}

bool IsLeadOf(const CodePage& cp, unsigned char c) {
  for (const auto& r : cp.ranges)
    if (c >= r.low && c <= r.high) return true;
  return false;
}

// The country's case map of a code page: a to z, and every national letter
// whose upper case the code page has, from the C library's converter and its
// Unicode upper-casing. A double-byte code page maps its single-byte letters
// a to z only; its other single bytes have no case.
using CaseMap = std::array<unsigned char, 256>;

CaseMap BuildCaseMap(const CodePage& cp) {
  CaseMap m;
  for (int b = 0; b < 256; ++b) m[b] = static_cast<unsigned char>(b >= 'a' && b <= 'z' ? b - 'a' + 'A' : b);
  if (!cp.ranges.empty()) return m;
  static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (unicode == static_cast<locale_t>(0)) return m;
  std::map<char32_t, unsigned char> byteOf;
  char32_t ch;
  for (int b = 0x80; b < 0x100; ++b)
    if (os2::term::CharOfByte(static_cast<uint8_t>(b), static_cast<int>(cp.id), &ch))
      byteOf.emplace(ch, static_cast<unsigned char>(b));
  for (int b = 0x80; b < 0x100; ++b) {
    if (!os2::term::CharOfByte(static_cast<uint8_t>(b), static_cast<int>(cp.id), &ch)) continue;
    auto upper = byteOf.find(static_cast<char32_t>(towupper_l(static_cast<wint_t>(ch), unicode)));
    if (upper != byteOf.end()) m[b] = upper->second;
  }
  return m;
}

const CaseMap& CaseMapOf(const CodePage& cp) {
  static std::mutex lock;
  static std::map<ULONG, CaseMap> maps;  // entries of a map stay where they are
  std::lock_guard<std::mutex> guard(lock);
  auto it = maps.find(cp.id);
  if (it == maps.end()) it = maps.emplace(cp.id, BuildCaseMap(cp)).first;
  return it->second;
}

APIRET FillLeadBytes(ULONG cb, ULONG codepage, PCHAR pBuf) {
  if (!pBuf) return ERROR_INVALID_PARAMETER;
  if (codepage == 0) codepage = CurrentCodePage();
  const CodePage* found = FindCodePage(codepage);
  if (!found) return ERROR_INVALID_PARAMETER;
  size_t need = (found->ranges.size() + 1) * 2;
  size_t pairs = cb / 2;
  size_t i = 0;
  for (const auto& r : found->ranges) {
    if (i + 1 >= pairs) break;  // keep room for the closing pair
    pBuf[2 * i] = static_cast<CHAR>(r.low);
    pBuf[2 * i + 1] = static_cast<CHAR>(r.high);
    ++i;
  }
  if (i < pairs) {
    pBuf[2 * i] = 0;
    pBuf[2 * i + 1] = 0;
  }
  return cb < need ? ERROR_BUFFER_OVERFLOW : NO_ERROR;
}

// The first separator of a strftime format: the first byte that is no part of
// a conversion, nor a letter, digit or blank.
char SeparatorOf(const char* fmt, char fallback) {
  for (const char* p = fmt; *p; ++p) {
    if (*p == '%') {
      ++p;
      while (*p && std::strchr("_-0^#", *p)) ++p;
      while (*p >= '0' && *p <= '9') ++p;
      if (*p == 'E' || *p == 'O') ++p;
      switch (*p) {
        case 'D': return '/';
        case 'F': return '-';
        case 'T': case 'R': return ':';
        case '\0': return fallback;
        default: continue;
      }
    }
    unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x80 && c > ' ' && !std::isalnum(c)) return *p;
    if (c >= 0x80) return fallback;  // a multi-byte word stands between the fields
  }
  return fallback;
}

ULONG DateOrderOf(const char* fmt) {
  const char* d = std::strstr(fmt, "%d");
  const char* m = std::strstr(fmt, "%m");
  const char* y = std::strstr(fmt, "%Y");
  if (!y) y = std::strstr(fmt, "%y");
  if (!d || !m || !y) return 0;
  if (y < m && m < d) return 2;
  if (d < m) return 1;
  return 0;
}

}  // namespace

unsigned long os2::ProcessCodePage() { return CurrentCodePage(); }

bool os2::IsKnownCodePage(unsigned long codePage) {
  return FindCodePage(static_cast<ULONG>(codePage)) != nullptr;
}

bool os2::IsDbcsLeadByte(unsigned char c) {
  if (c < 0x80) return false;
  const CodePage* cp = FindCodePage(CurrentCodePage());
  return cp && IsLeadOf(*cp, c);
}

unsigned char os2::UpperOf(unsigned char c) {
  if (c < 0x80) return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c;
  const CodePage* cp = FindCodePage(CurrentCodePage());
  return cp ? CaseMapOf(*cp)[c] : c;
}

APIRET DosMapCase(ULONG cb, PCOUNTRYCODE pcc, PCHAR pch) {
  OS2_FAULT_POINT("DosMapCase");
  if (!pcc || (cb && !pch)) return ERROR_INVALID_PARAMETER;
  const CodePage* cp = FindCodePage(pcc->codepage ? pcc->codepage : CurrentCodePage());
  if (!cp) return ERROR_INVALID_PARAMETER;
  const CaseMap& m = CaseMapOf(*cp);
  for (ULONG i = 0; i < cb;) {
    unsigned char c = static_cast<unsigned char>(pch[i]);
    if (IsLeadOf(*cp, c) && i + 1 < cb) {
      i += 2;  // both bytes of a double-byte character stay as they are
      continue;
    }
    pch[i++] = static_cast<CHAR>(m[c]);
  }
  return NO_ERROR;
}

APIRET DosQueryDBCSEnv(ULONG cb, PCOUNTRYCODE pcc, PCHAR pBuf) {
  OS2_FAULT_POINT("DosQueryDBCSEnv");
  if (!pcc) return ERROR_INVALID_PARAMETER;
  return FillLeadBytes(cb, pcc->codepage, pBuf);
}

APIRET16 DosGetDBCSEv(USHORT cb, PCOUNTRYCODE16 pcc, PCHAR pBuf) {
  OS2_FAULT_POINT("DosGetDBCSEv");
  if (!pcc) return ERROR_INVALID_PARAMETER;
  return static_cast<APIRET16>(FillLeadBytes(cb, pcc->codepage, pBuf));
}

APIRET DosQueryCtryInfo(ULONG cb, PCOUNTRYCODE pcc, PCOUNTRYINFO pci, PULONG pcbActual) {
  OS2_FAULT_POINT("DosQueryCtryInfo");
  if (!pcc || !pci || !pcbActual) return ERROR_INVALID_PARAMETER;
  locale_t loc = newlocale(LC_TIME_MASK | LC_NUMERIC_MASK, "", static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) return ERROR_NLS_NO_COUNTRY_FILE;
  COUNTRYINFO ci = {};
  ci.country = pcc->country ? pcc->country : 1;
  ci.codepage = pcc->codepage ? pcc->codepage : CurrentCodePage();
  const char* dfmt = nl_langinfo_l(D_FMT, loc);
  const char* tfmt = nl_langinfo_l(T_FMT, loc);
  ci.fsDateFmt = DateOrderOf(dfmt);
  ci.szDateSeparator[0] = SeparatorOf(dfmt, '-');
  ci.szTimeSeparator[0] = SeparatorOf(tfmt, ':');
  ci.fsTimeFmt = (std::strstr(tfmt, "%H") || std::strstr(tfmt, "%T") || std::strstr(tfmt, "%R")) ? 1 : 0;
  const char* radix = nl_langinfo_l(RADIXCHAR, loc);
  const char* thousands = nl_langinfo_l(THOUSEP, loc);
  ci.szDecimal[0] = (radix && radix[0] && !(radix[0] & 0x80)) ? radix[0] : '.';
  ci.szThousandsSeparator[0] = (thousands && thousands[0] && !(thousands[0] & 0x80)) ? thousands[0] : ',';
  ci.szDataSeparator[0] = ci.szDecimal[0] == ',' ? ';' : ',';
  ci.szCurrency[0] = '$';
  ci.cDecimalPlace = 2;
  freelocale(loc);
  ULONG n = cb < sizeof ci ? cb : static_cast<ULONG>(sizeof ci);
  std::memcpy(pci, &ci, n);
  *pcbActual = n;
  return NO_ERROR;
}
