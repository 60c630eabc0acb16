// Packed file layout as the reader walks it: aligned positions with zero
// padding, absolute next_file_offset and ea_offset.
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <set>

#include "encoder.h"

namespace mkpacked {
namespace {

void Put16(std::vector<uint8_t>& v, size_t at, uint16_t x) {
  v[at] = (uint8_t)x;
  v[at + 1] = (uint8_t)(x >> 8);
}
void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; i++) v[at + i] = (uint8_t)(x >> (8 * i));
}
// Zero bytes up to the next multiple of 4. Every block starts at a multiple
// of 4 of the file, so this agrees with the reader counting from a run's start.
void PadTo4(std::vector<uint8_t>& v) {
  while (v.size() % 4) v.push_back(0);
}
void PutCommonHead(std::vector<uint8_t>& v, uint16_t ver, const PackMember& m) {
  size_t at = v.size();
  v.resize(at + 10);
  Put16(v, at, 0x96A5);
  Put16(v, at + 2, ver);
  Put16(v, at + 4, m.date);
  Put16(v, at + 6, m.time);
  Put16(v, at + 8, m.attribute);
}
bool AnyCritical(const PackMember& m) {
  for (const PackEa& ea : m.eas)
    if (ea.flags & 0x80) return true;
  return false;
}

}  // namespace

bool BuildFeaList(const std::vector<PackEa>& eas, std::vector<uint8_t>& out) {
  out.assign(4, 0);
  for (const PackEa& ea : eas) {
    if (ea.name.empty() || ea.name.size() > 255 || ea.value.size() > 65535) return false;
    size_t at = out.size();
    out.resize(at + 4);
    out[at] = ea.flags;
    out[at + 1] = (uint8_t)ea.name.size();
    Put16(out, at + 2, (uint16_t)ea.value.size());
    out.insert(out.end(), ea.name.begin(), ea.name.end());
    out.push_back(0);
    out.insert(out.end(), ea.value.begin(), ea.value.end());
    if (out.size() > 65535) return false;
  }
  Put32(out, 0, (uint32_t)out.size());
  return true;
}

bool BuildPackedFile(uint16_t ver, const std::vector<PackMember>& members,
                     std::vector<uint8_t>& out, std::string& error) {
  out.clear();
  if (members.empty()) {
    error = "no input";
    return false;
  }
  if (ver != kVer20 && members.size() != 1) {
    error = "versions 1.1 and 1.3 hold one member";
    return false;
  }
  std::vector<uint8_t> eaList;
  if (ver == kVer11) {
    const PackMember& m = members[0];
    if (m.name.size() > 12) {
      error = "a version 1.1 name has at most 12 characters: " + m.name;
      return false;
    }
    PutCommonHead(out, ver, m);
    size_t at = out.size();
    out.resize(at + 13, 0);
    memcpy(&out[at], m.name.data(), m.name.size());
    EncodeBlock(m.data.data(), m.data.size(), out);
    return true;
  }
  if (ver == kVer13) {
    const PackMember& m = members[0];
    if (m.name.size() > 259) {
      error = "name too long: " + m.name;
      return false;
    }
    if (!BuildFeaList(m.eas, eaList)) {
      error = "extended attributes too long: " + m.name;
      return false;
    }
    PutCommonHead(out, ver, m);
    out.resize(out.size() + 5, 0);
    out[14] = AnyCritical(m) ? 1 : 0;
    out.insert(out.end(), m.name.begin(), m.name.end());
    out.push_back(0);
    bool fEas = !m.eas.empty();
    if (!m.data.empty() || !fEas) EncodeBlock(m.data.data(), m.data.size(), out);
    if (fEas) {
      Put32(out, 10, (uint32_t)out.size());
      EncodeBlock(eaList.data(), eaList.size(), out);
    }
    return true;
  }
  // Version 2.0: header lengths are multiples of 4 (filename_length is 2 more
  // than a multiple of 4, hence even), so every block starts aligned.
  size_t prevHeader = 0;
  for (size_t i = 0; i < members.size(); i++) {
    const PackMember& m = members[i];
    size_t cbName = m.name.size() + 1;
    while (cbName % 4 != 2) cbName++;
    if (cbName > 260) {
      error = "name too long: " + m.name;
      return false;
    }
    if (!BuildFeaList(m.eas, eaList)) {
      error = "extended attributes too long: " + m.name;
      return false;
    }
    size_t at = out.size();
    if (i > 0) Put32(out, prevHeader + 20, (uint32_t)at);
    prevHeader = at;
    PutCommonHead(out, ver, m);
    out.resize(at + 26 + cbName, 0);
    Put16(out, at + 10, AnyCritical(m) ? 1 : 0);
    Put32(out, at + 16, (uint32_t)m.data.size());
    Put16(out, at + 24, (uint16_t)cbName);
    memcpy(&out[at + 26], m.name.data(), m.name.size());
    bool fEas = !m.eas.empty();
    // A member after the first with file_size 0 begins with its EA block; an
    // empty file without attributes gets an empty list there.
    if (!m.data.empty() || (i == 0 && !fEas)) {
      EncodeBlock(m.data.data(), m.data.size(), out);
      PadTo4(out);
    }
    if (fEas) {
      Put32(out, at + 12, (uint32_t)out.size());
      EncodeBlock(eaList.data(), eaList.size(), out);
      PadTo4(out);
    } else if (m.data.empty() && i > 0) {
      EncodeBlock(eaList.data(), eaList.size(), out);
      PadTo4(out);
    }
  }
  return true;
}

bool ReadHostMember(const std::string& path, PackMember& m, std::string& error) {
  m = PackMember();
  struct stat st;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f || fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
    if (f) fclose(f);
    error = "cannot read " + path;
    return false;
  }
  m.data.resize((size_t)st.st_size);
  size_t got = fread(m.data.data(), 1, m.data.size(), f);
  bool fReadOk = got == m.data.size() && !ferror(f);
  fclose(f);
  if (!fReadOk) {
    error = "cannot read " + path;
    return false;
  }
  m.name = path;
  for (char& ch : m.name)
    if (ch == '/') ch = '\\';

  struct tm lt;
  localtime_r(&st.st_mtime, &lt);
  int year = lt.tm_year + 1900 - 1980;
  if (year < 0) year = 0;
  if (year > 127) year = 127;
  m.date = (uint16_t)((year << 9) | ((lt.tm_mon + 1) << 5) | lt.tm_mday);
  m.time = (uint16_t)((lt.tm_hour << 11) | (lt.tm_min << 5) | (lt.tm_sec / 2));

  // The layer keeps read-only as the permissions and hidden, system and
  // archived in an attribute of its own.
  m.attribute = (st.st_mode & 0222) ? 0 : 0x01;
  unsigned char b = 0;
  if (getxattr(path.c_str(), "user.os2:attr", &b, 1) == 1) m.attribute |= b & (0x02 | 0x04 | 0x20);

  std::set<std::string> critical;
  std::vector<char> v(65536);
  ssize_t n = getxattr(path.c_str(), "user.os2:critical", v.data(), v.size());
  for (ssize_t i = 0; n > 0 && i < n;) {
    std::string name(&v[i]);
    critical.insert(name);
    i += (ssize_t)name.size() + 1;
  }
  std::vector<char> names(65536);
  ssize_t cbNames = listxattr(path.c_str(), names.data(), names.size());
  for (ssize_t i = 0; cbNames > 0 && i < cbNames;) {
    std::string host(&names[i]);
    i += (ssize_t)host.size() + 1;
    if (host.compare(0, 5, "user.") != 0 || host.size() == 5) continue;
    std::string name = host.substr(5);
    if (name.find(':') != std::string::npos) continue;  // the layer's own
    ssize_t cbValue = getxattr(path.c_str(), host.c_str(), v.data(), v.size());
    if (cbValue < 0) continue;
    PackEa ea;
    ea.name = name;
    ea.value.assign(v.data(), (size_t)cbValue);
    ea.flags = critical.count(name) ? 0x80 : 0;
    m.eas.push_back(ea);
  }
  return true;
}

}  // namespace mkpacked
