// Directory searches: DosFindFirst, DosFindNext, DosFindClose, and the family
// forms DosFindFirst2 and DosFindNext16.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstddef>
#include <cstring>
#include <map>
#include <mutex>
#include <strings.h>
#include <vector>

#include "internal/dbcs.h"
#include "internal/faults.h"
#include "internal/files.h"
#include "internal/hostcharset.h"
#include "internal/hostpath.h"
#include "os2/dosfile.h"
#include "os2/errors.h"
#include "os2/family.h"

using namespace os2;

namespace {

struct FoundEntry {
  std::string name;
  FILESTATUS3 status;
};

// State of one open search. Collect fills the entries once; after that only next moves, and the
// entries before it have been handed out.
struct Search {
  std::vector<FoundEntry> entries;  // what is still to be reported
  size_t next = 0;
  bool narrow = false;              // family (16-bit) result records
};

// Guards g_searches and g_nextHdir. Fill moves a search's position, so it runs on a stored search
// only while this is held.
std::mutex g_lock;
std::map<HDIR, Search> g_searches;
HDIR g_nextHdir = 2;  // 1 is HDIR_SYSTEM

// '*' matches any run, '?' any one character, both without regard to case
// (the country's case map).
// As on the platform, "*.*" matches every name, and a pattern ending ".*" also
// matches the name without an extension. A double-byte character is one
// character: its trail byte is no wildcard and no letter to fold.
bool Match(const char* pat, const char* name) {
  if (std::strcmp(pat, "*.*") == 0) return true;
  for (;;) {
    if (*pat == 0) return *name == 0;
    if (*pat == '*') {
      while (pat[1] == '*') ++pat;
      if (pat[1] == 0) return true;
      for (const char* n = name;; n += CharLength(n)) {
        if (Match(pat + 1, n)) return true;
        if (*n == 0) return false;
      }
    }
    if (*name == 0) return std::strcmp(pat, ".*") == 0 || std::strcmp(pat, ".") == 0;
    size_t cchPat = CharLength(pat), cchName = CharLength(name);
    if (*pat == '?') {
      pat += 1;
      name += cchName;
      continue;
    }
    if (cchPat != cchName) return false;
    if (cchPat == 2 ? std::memcmp(pat, name, 2) != 0
                    : UpperOf(static_cast<unsigned char>(*pat)) !=
                          UpperOf(static_cast<unsigned char>(*name)))
      return false;
    pat += cchPat;
    name += cchName;
  }
}

// Where the name part of a search specification starts: after its last
// separator (a trail byte is none), or after a drive.
size_t NamePartStart(const std::string& s) {
  size_t start = s.size() >= 2 && s[1] == ':' ? 2 : 0;
  for (size_t i = start; i < s.size(); i += CharLength(s.c_str() + i))
    if (s[i] == '\\' || s[i] == '/') start = i + 1;
  return start;
}

// Hidden, system and directory entries are reported only when asked for; the
// "must have" bits in the high byte must all be present.
bool Wanted(ULONG attr, ULONG flAttribute) {
  ULONG may = flAttribute & 0xFF;
  ULONG must = (flAttribute >> 8) & 0xFF;
  ULONG special = attr & (FILE_HIDDEN | FILE_SYSTEM | FILE_DIRECTORY);
  // With flAttribute 0x1010 both halves hold the directory bit, so only directories that are
  // neither hidden nor system pass. With 0 a plain file passes and a directory does not.
  if (special & ~may) return false;
  return (attr & must) == must;
}

APIRET Collect(PCSZ spec, ULONG flAttribute, std::vector<FoundEntry>& out) {
  if (!spec) return ERROR_INVALID_PARAMETER;
  std::string s(spec);
  size_t cut = NamePartStart(s);
  std::string dirPart = s.substr(0, cut), pattern = s.substr(cut);
  if (pattern.empty()) return ERROR_NO_MORE_FILES;
  if (pattern.size() >= CCHMAXPATHCOMP || s.size() >= CCHMAXPATH) return ERROR_FILENAME_EXCED_RANGE;
  std::string host;
  APIRET rc = MapPath(dirPart.empty() ? "." : dirPart.c_str(), Lookup::Existing, host);
  if (rc) return rc == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : rc;
  DIR* d = opendir(host.c_str());
  if (!d) {
    // The directory was there a moment ago; gone meanwhile, it is a path.
    APIRET err = ErrorFromErrno(errno);
    return err == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : err;
  }
  // "." and ".." are never reported: nothing of ours needs them, and a program
  // walking a tree cannot loop on them.
  while (dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    // Listed in the code page; what it cannot hold shows as '?', and that name
    // opens nothing.
    std::string name;
    NameFromHost(e->d_name, name);
    if (name.size() >= CCHMAXPATHCOMP) continue;
    if (!Match(pattern.c_str(), name.c_str())) continue;
    std::string path = host;
    if (path != "/") path += '/';
    path += e->d_name;
    struct stat st;
    if (stat(path.c_str(), &st) != 0 && lstat(path.c_str(), &st) != 0) continue;
    ULONG attr = QueryAttributes(HostRef{-1, path}, st);
    if (!Wanted(attr, flAttribute)) continue;
    FoundEntry fe;
    fe.name = std::move(name);
    FillStatus3(st, attr, fe.status);
    out.push_back(std::move(fe));
  }
  closedir(d);
  std::sort(out.begin(), out.end(), [](const FoundEntry& a, const FoundEntry& b) {
    return strcasecmp(a.name.c_str(), b.name.c_str()) < 0;
  });
  return out.empty() ? ERROR_NO_MORE_FILES : NO_ERROR;
}

// Writes as many entries as fit and are wanted; 111 when not even one fits.
APIRET Fill(Search& s, PVOID buf, ULONG cbBuf, ULONG want, ULONG& count) {
  count = 0;
  if (!buf) return ERROR_INVALID_PARAMETER;
  BYTE* out = static_cast<BYTE*>(buf);
  ULONG off = 0;
  ULONG lastOff = 0;
  while (s.next < s.entries.size() && count < want) {
    const FoundEntry& e = s.entries[s.next];
    ULONG cch = static_cast<ULONG>(e.name.size());
    if (s.narrow) {
      // 16-bit records are packed end to end without alignment; the size counts only the used part
      // of the name and its null.
      ULONG size = static_cast<ULONG>(offsetof(FILEFINDBUF, achName)) + cch + 1;
      if (off + size > cbBuf) break;
      FILEFINDBUF fb;
      std::memcpy(&fb, &e.status, offsetof(FILESTATUS3, attrFile));
      fb.attrFile = static_cast<USHORT>(e.status.attrFile);
      fb.cchName = static_cast<UCHAR>(cch);
      std::memcpy(fb.achName, e.name.c_str(), cch + 1);
      std::memcpy(out + off, &fb, size);
      off += size;
    } else {
      // Records start on four-byte boundaries: if one ends at offset 35, the next begins at 36.
      ULONG at = (off + 3) & ~3u;
      ULONG size = static_cast<ULONG>(offsetof(FILEFINDBUF3, achName)) + cch + 1;
      if (at + size > cbBuf) break;
      // The previous record is linked to this one only now that this one is known to fit. The last
      // record therefore keeps an offset of 0, which ends the chain.
      if (count) {
        ULONG rel = at - lastOff;
        std::memcpy(out + lastOff, &rel, 4);
      }
      FILEFINDBUF3 fb;
      fb.oNextEntryOffset = 0;
      std::memcpy(&fb.fdateCreation, &e.status, sizeof(FILESTATUS3));
      fb.cchName = static_cast<UCHAR>(cch);
      std::memcpy(fb.achName, e.name.c_str(), cch + 1);
      std::memcpy(out + at, &fb, size);
      lastOff = at;
      off = at + size;
    }
    // Advanced only after the record is written, so an entry that did not fit comes first in the
    // next call.
    ++s.next;
    ++count;
  }
  if (count == 0 && s.next < s.entries.size()) return ERROR_BUFFER_OVERFLOW;
  return count ? NO_ERROR : ERROR_NO_MORE_FILES;
}

APIRET FindFirst(PCSZ spec, PHDIR phdir, ULONG flAttribute, PVOID buf, ULONG cbBuf,
                 PULONG pcount, ULONG level, bool narrow) {
  if (!phdir || !pcount) return ERROR_INVALID_PARAMETER;
  if (level != FIL_STANDARD) return ERROR_INVALID_LEVEL;
  if (*pcount == 0) return ERROR_INVALID_PARAMETER;
  Search s;
  s.narrow = narrow;
  // The directory is read before the lock is taken, so a slow disk does not hold up other
  // searches.
  APIRET rc = Collect(spec, flAttribute, s.entries);
  ULONG want = *pcount;
  *pcount = 0;
  std::lock_guard<std::mutex> guard(g_lock);
  HDIR h = *phdir;
  if (h != HDIR_CREATE) g_searches.erase(h);  // an old search of that handle ends
  // A failure here or in Fill leaves a reused handle closed: its old search is gone, and the new
  // one is stored only after Fill succeeds.
  if (rc) return rc;
  ULONG count = 0;
  rc = Fill(s, buf, cbBuf, want, count);
  if (rc) return rc;
  if (h == HDIR_CREATE) {
    // Handles still in use and the two reserved values are skipped, which matters once the counter
    // has wrapped.
    while (g_searches.count(g_nextHdir) || g_nextHdir == HDIR_SYSTEM || g_nextHdir == HDIR_CREATE)
      ++g_nextHdir;
    h = g_nextHdir++;
  }
  g_searches[h] = std::move(s);
  *phdir = h;
  *pcount = count;
  return NO_ERROR;
}

APIRET FindNext(HDIR hDir, PVOID buf, ULONG cbBuf, PULONG pcount) {
  if (!pcount) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> guard(g_lock);
  auto it = g_searches.find(hDir);
  if (it == g_searches.end()) return ERROR_INVALID_HANDLE;
  ULONG count = 0;
  // A search that runs out of entries stays registered until it is closed or its handle is reused.
  APIRET rc = Fill(it->second, buf, cbBuf, *pcount, count);
  *pcount = count;
  return rc;
}

}  // namespace

APIRET DosFindFirst(PCSZ pszFileSpec, PHDIR phdir, ULONG flAttribute, PVOID pfindbuf,
                    ULONG cbBuf, PULONG pcFileNames, ULONG ulInfoLevel) {
  OS2_FAULT_POINT("DosFindFirst");
  return FindFirst(pszFileSpec, phdir, flAttribute, pfindbuf, cbBuf, pcFileNames, ulInfoLevel,
                   false);
}

// The record format was fixed when the search was opened, so a handle from DosFindFirst2 still
// yields 16-bit records here.
APIRET DosFindNext(HDIR hDir, PVOID pfindbuf, ULONG cbfindbuf, PULONG pcFilenames) {
  OS2_FAULT_POINT("DosFindNext");
  return FindNext(hDir, pfindbuf, cbfindbuf, pcFilenames);
}

APIRET DosFindClose(HDIR hDir) {
  OS2_FAULT_POINT("DosFindClose");
  std::lock_guard<std::mutex> guard(g_lock);
  return g_searches.erase(hDir) ? NO_ERROR : ERROR_INVALID_HANDLE;
}

APIRET16 DosFindFirst2(PCSZ pszFSpec, PHDIR phdir, USHORT usAttr, PVOID pBuf, USHORT cbBuf,
                       PUSHORT pcSearch, USHORT usInfoLevel, ULONG ulReserved) {
  OS2_FAULT_POINT("DosFindFirst2");
  if (!pcSearch) return ERROR_INVALID_PARAMETER;
  // FindFirst needs a ULONG count. It never returns more than was asked for, so narrowing back to
  // USHORT loses nothing.
  ULONG count = *pcSearch;
  APIRET rc = FindFirst(pszFSpec, phdir, usAttr, pBuf, cbBuf, &count, usInfoLevel, true);
  *pcSearch = static_cast<USHORT>(count);
  return static_cast<APIRET16>(rc);
}

APIRET16 DosFindNext16(HDIR hdir, PFILEFINDBUF pfindbuf, USHORT cbBuf, PUSHORT pcSearch) {
  OS2_FAULT_POINT("DosFindNext16");
  if (!pcSearch) return ERROR_INVALID_PARAMETER;
  ULONG count = *pcSearch;
  APIRET rc = FindNext(hdir, pfindbuf, cbBuf, &count);
  *pcSearch = static_cast<USHORT>(count);
  return static_cast<APIRET16>(rc);
}
