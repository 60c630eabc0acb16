// Extended attribute lists as the platform takes them, built for tests.
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "os2.h"

// Packs name and value pairs into one byte buffer: a 4-byte total, then aligned entries, each
// linked to the next by a relative offset.
struct Ea {
  BYTE flags;
  std::string name;
  std::string value;
};

// A FEA2LIST with 4-byte aligned entries.
inline std::vector<BYTE> Fea2List(const std::vector<Ea>& eas) {
  std::vector<BYTE> out(4);
  size_t last = 0;
  for (size_t i = 0; i < eas.size(); ++i) {
    while (out.size() % 4) out.push_back(0);
    size_t at = out.size();
    // Patches the previous entry's offset, so the last one keeps 0. A first entry "A" = "xy" fills
    // bytes 4 to 15; the second starts at 16, offset 12.
    if (i) {
      ULONG rel = static_cast<ULONG>(at - last);
      std::memcpy(out.data() + last, &rel, 4);
    }
    out.resize(at + 8);
    out[at + 4] = eas[i].flags;
    out[at + 5] = static_cast<BYTE>(eas[i].name.size());
    USHORT cb = static_cast<USHORT>(eas[i].value.size());
    std::memcpy(out.data() + at + 6, &cb, 2);
    out.insert(out.end(), eas[i].name.begin(), eas[i].name.end());
    out.push_back(0);
    out.insert(out.end(), eas[i].value.begin(), eas[i].value.end());
    last = at;
  }
  ULONG total = static_cast<ULONG>(out.size());
  std::memcpy(out.data(), &total, 4);
  return out;
}
