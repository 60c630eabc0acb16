// Text profiles. The user profile is the text file named by OS2_USER_INI, read
// anew on every query so that a change shows at once: "[Application]" opens a
// section, "Key=value" sets a key in it (blanks around the key are dropped, the
// value is taken as written), lines end with CR LF or LF, anything else is
// ignored. Application and key names match without regard to case.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "internal/faults.h"
#include "os2/errors.h"
#include "os2/prf.h"

namespace {

bool SameName(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

std::string Trimmed(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

bool ReadProfileKey(HINI hini, PCSZ pszApp, PCSZ pszKey, std::string& value) {
  if (hini != HINI_USERPROFILE && hini != HINI_PROFILE) return false;
  const char* path = std::getenv("OS2_USER_INI");
  if (!path || !*path) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string line;
  bool inApp = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string t = Trimmed(line);
    if (!t.empty() && t.front() == '[' && t.back() == ']') {
      inApp = SameName(Trimmed(t.substr(1, t.size() - 2)), pszApp);
      continue;
    }
    if (!inApp) continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    if (SameName(Trimmed(line.substr(0, eq)), pszKey)) {
      value = line.substr(eq + 1);
      return true;
    }
  }
  return false;
}

}  // namespace

ULONG PrfQueryProfileString(HINI hini, PCSZ pszApp, PCSZ pszKey, PCSZ pszDefault,
                            PVOID pBuffer, ULONG cchBufferMax) {
  // The result is a length, so a planted fault shows as nothing copied.
  APIRET fault;
  if (os2::Fault("PrfQueryProfileString", &fault)) return 0;
  if (!pBuffer || cchBufferMax == 0 || !pszApp || !pszKey) return 0;
  std::string value;
  const char* text = nullptr;
  if (ReadProfileKey(hini, pszApp, pszKey, value))
    text = value.c_str();
  else if (pszDefault)
    text = pszDefault;
  else
    return 0;
  size_t n = std::strlen(text);
  if (n > cchBufferMax - 1) n = cchBufferMax - 1;
  char* out = static_cast<char*>(pBuffer);
  std::memcpy(out, text, n);
  out[n] = '\0';
  return static_cast<ULONG>(n + 1);
}
