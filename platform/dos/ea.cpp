// Extended attributes: a platform EA NAME is the host extended attribute
// "user.NAME" with the value bytes unchanged. The critical flag has no host
// counterpart; the names of the critical EAs of a file are kept in the layer's
// own attribute kCriticalXattr (NUL-separated), which no EA list shows.
#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "internal/faults.h"
#include "internal/files.h"
#include "internal/hostpath.h"
#include "os2/errors.h"
#include "os2/family.h"

namespace os2 {
namespace {

// EA lists in two layouts, FEALIST and FEA2LIST, are translated to and from host extended
// attributes. On the way in, a parser checks the whole list and turns it into Change records,
// which ApplyChanges then carries out one by one. On the way out, ReadEas collects a sorted vector
// of entries, Select narrows it to the names asked for, and the query functions lay the result out
// in the caller's buffer. The set of critical names is kept beside the values and has to follow
// every set and delete, since ReadEas derives FEA_NEEDEA from it.
constexpr size_t kUserPrefix = 5;  // "user."
// Linux allows 255 bytes for an attribute name with its prefix, which leaves 250 for the EA name.
constexpr size_t kMaxName = 255 - kUserPrefix;

ssize_t GetX(const HostRef& ref, const std::string& name, void* buf, size_t size) {
  return GetXattr(ref, name.c_str(), buf, size);
}
int SetX(const HostRef& ref, const std::string& name, const void* buf, size_t size) {
  return SetXattr(ref, name.c_str(), buf, size);
}
int RemoveX(const HostRef& ref, const std::string& name) {
  return RemoveXattr(ref, name.c_str());
}
// A descriptor of 0 or more takes precedence over the path. With size 0 the call only returns the
// length needed.
ssize_t ListX(const HostRef& ref, char* buf, size_t size) {
  return ref.fd >= 0 ? flistxattr(ref.fd, buf, size) : listxattr(ref.path.c_str(), buf, size);
}

// Reads a whole host attribute; false (errno set) when it cannot be read.
bool ReadValue(const HostRef& ref, const std::string& name, std::string& value) {
  // Size and value come from two separate calls. If the value grows in between, the second fails
  // with ERANGE and both are repeated, four rounds at most; after the last one errno is still
  // ERANGE.
  for (int tries = 0; tries < 4; ++tries) {
    ssize_t n = GetX(ref, name, nullptr, 0);
    if (n < 0) return false;
    value.resize(static_cast<size_t>(n));
    n = GetX(ref, name, value.data(), value.size());
    if (n >= 0) {
      // The value may also have shrunk since its size was asked.
      value.resize(static_cast<size_t>(n));
      return true;
    }
    if (errno != ERANGE) return false;
  }
  return false;
}

// An attribute that is missing or cannot be read gives an empty set, so no EA then counts as
// critical. Empty pieces are passed over, and the last name may lack its NUL.
std::set<std::string> CriticalNames(const HostRef& ref) {
  std::set<std::string> names;
  std::string v;
  if (!ReadValue(ref, kCriticalXattr, v)) return names;
  size_t s = 0;
  while (s < v.size()) {
    size_t e = v.find('\0', s);
    if (e == std::string::npos) e = v.size();
    if (e > s) names.insert(v.substr(s, e - s));
    s = e + 1;
  }
  return names;
}

// An empty set is stored as no attribute at all, and one already absent is no error. On -1 errno
// tells the reason, which ApplyChanges turns into its return code.
int StoreCriticalNames(const HostRef& ref, const std::set<std::string>& names) {
  if (names.empty()) {
    if (RemoveX(ref, kCriticalXattr) != 0 && errno != ENODATA) return -1;
    return 0;
  }
  std::string v;
  for (const auto& n : names) {
    v += n;
    v += '\0';
  }
  return SetX(ref, kCriticalXattr, v.data(), v.size());
}

bool ValidName(const char* name, size_t len) {
  if (len == 0 || len > kMaxName) return false;
  for (size_t i = 0; i < len; ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    // ReadEas passes over host names with a colon, so an EA stored under such a name would never
    // be listed. Refusing control characters also keeps NUL out of names, which the NUL-separated
    // critical list depends on.
    if (c < 0x20 || c == ':') return false;
  }
  return true;
}

// Looks a name up without regard to case, as the platform does; a new EA keeps
// the name as given.
std::string HostNameFor(const std::vector<EaEntry>& existing, const std::string& name) {
  // The lengths are compared first because strncasecmp over the given length alone would also
  // accept a longer name that merely starts with it. With "Subject" on the file, "SUBJECT" gives
  // "user.Subject".
  for (const auto& e : existing)
    if (e.name.size() == name.size() && strncasecmp(e.name.c_str(), name.c_str(), name.size()) == 0)
      return "user." + e.name;
  return "user." + name;
}

// One checked list entry. The name is a copy, but value points into the caller's list, which must
// stay in place until the changes are applied. A cbValue of 0 means that the EA is to be deleted.
struct Change {
  BYTE flags;
  std::string name;
  const char* value;
  size_t cbValue;
};

// Applies checked changes: the whole list was validated before any of it.
APIRET ApplyChanges(const HostRef& ref, const std::vector<Change>& changes) {
  std::vector<EaEntry> existing;
  APIRET rc = ReadEas(ref, existing, false);
  if (rc) return rc;
  std::set<std::string> critical = CriticalNames(ref);
  std::set<std::string> before = critical;
  for (const auto& c : changes) {
    std::string host = HostNameFor(existing, c.name);
    // The critical set holds names as the host spells them, not as the caller did, because ReadEas
    // looks them up there with exact case.
    std::string plain = host.substr(kUserPrefix);
    if (c.cbValue == 0) {
      // Deleting an EA that does not exist counts as done.
      if (RemoveX(ref, host) != 0 && errno != ENODATA) return ErrorFromErrno(errno);
      critical.erase(plain);
    } else {
      // For an attribute these two say the value is more than the host keeps
      // per attribute, which the platform calls a list too long.
      if (SetX(ref, host, c.value, c.cbValue) != 0)
        return errno == E2BIG || errno == ERANGE ? ERROR_EA_LIST_TOO_LONG : ErrorFromErrno(errno);
      // Each set decides the flag anew: writing a critical EA without FEA_NEEDEA makes it an
      // ordinary one.
      if (c.flags & FEA_NEEDEA) critical.insert(plain);
      else critical.erase(plain);
      // Later entries of the same list must find this name too: "abc" followed by "ABC" then
      // writes one attribute, not two.
      existing.push_back(EaEntry{plain, 0, {}});
    }
  }
  // A list that leaves the critical set as it was causes no write of the critical attribute.
  if (critical != before && StoreCriticalNames(ref, critical) != 0) return ErrorFromErrno(errno);
  return NO_ERROR;
}

// Rounds up to a multiple of 4: 13 becomes 16, and 16 stays 16.
ULONG Align4(ULONG n) { return (n + 3) & ~3u; }

}  // namespace

// Replaces whatever eas held. The last parameter has no effect; values are read in either case.
APIRET ReadEas(const HostRef& ref, std::vector<EaEntry>& eas, bool /*withValues*/) {
  eas.clear();
  std::string names;
  for (int tries = 0;; ++tries) {
    ssize_t n = ListX(ref, nullptr, 0);
    // A file system without extended attributes reads as a file that has none, not as a failure.
    if (n < 0) return errno == ENOTSUP ? NO_ERROR : ErrorFromErrno(errno);
    names.resize(static_cast<size_t>(n));
    n = ListX(ref, names.data(), names.size());
    if (n >= 0) {
      names.resize(static_cast<size_t>(n));
      break;
    }
    // A list that grew between the two calls gives ERANGE and is asked for again; the fifth such
    // failure in a row is returned.
    if (errno != ERANGE || tries > 3) return ErrorFromErrno(errno);
  }
  std::set<std::string> critical;
  bool criticalRead = false;
  size_t s = 0;
  while (s < names.size()) {
    size_t e = names.find('\0', s);
    if (e == std::string::npos) e = names.size();
    std::string host = names.substr(s, e - s);
    s = e + 1;
    if (host.compare(0, kUserPrefix, "user.") != 0 || host.size() == kUserPrefix) continue;
    if (host.find(':') != std::string::npos) continue;  // the layer's own
    // The critical names are read when the first EA turns up, so a file without EAs is spared that
    // read.
    if (!criticalRead) {
      critical = CriticalNames(ref);
      criticalRead = true;
    }
    EaEntry entry;
    entry.name = host.substr(kUserPrefix);
    entry.flags = critical.count(entry.name) ? FEA_NEEDEA : 0;
    // Values are read even when only sizes are wanted: the size is the value's.
    if (!ReadValue(ref, host, entry.value)) {
      if (errno == ENODATA) continue;  // removed meanwhile
      return ErrorFromErrno(errno);
    }
    // List entries carry the value length in a USHORT, so no more than 65535 bytes of a value can
    // be handed on.
    if (entry.value.size() > 0xFFFF) entry.value.resize(0xFFFF);
    if (entry.name.size() > 255) continue;
    eas.push_back(std::move(entry));
  }
  // A stable order, so that enumeration by position means the same entry from
  // one call to the next.
  std::sort(eas.begin(), eas.end(),
            [](const EaEntry& a, const EaEntry& b) { return a.name < b.name; });
  return NO_ERROR;
}

APIRET RemoveAllEas(const HostRef& ref) {
  std::vector<EaEntry> eas;
  APIRET rc = ReadEas(ref, eas, false);
  if (rc) return rc;
  for (const auto& e : eas)
    if (RemoveX(ref, "user." + e.name) != 0 && errno != ENODATA) return ErrorFromErrno(errno);
  // ReadEas reports success on a file system without attributes, so ENOTSUP must be let through
  // here as well. The critical list is removed by name because ReadEas shows only EAs.
  if (RemoveX(ref, kCriticalXattr) != 0 && errno != ENODATA && errno != ENOTSUP)
    return ErrorFromErrno(errno);
  return NO_ERROR;
}

APIRET QueryEaListSize(const HostRef& ref, ULONG& size, bool wide) {
  std::vector<EaEntry> eas;
  APIRET rc = ReadEas(ref, eas, true);
  if (rc) return rc;
  // The 4 bytes are the cbList field, so a file without EAs still gives 4.
  ULONG total = 4;
  for (size_t i = 0; i < eas.size(); ++i) {
    ULONG entry = static_cast<ULONG>(eas[i].name.size() + 1 + eas[i].value.size());
    // The name "AB" with a 6-byte value makes entry 9: 13 bytes in a FEALIST, 17 rounded up to 20
    // in a FEA2LIST. QueryFea2List does not pad its last entry, so the wide figure may exceed what
    // it fills by up to 3 bytes.
    total += wide ? Align4(8 + entry) : 4 + entry;
  }
  size = total;
  return NO_ERROR;
}

namespace {

// FEA2LIST: entries of oNextEntryOffset, flags, name length, value length,
// name, NUL, value; every entry but the last says where the next begins.
APIRET ParseFea2List(const FEA2LIST* list, std::vector<Change>& changes, ULONG* oError) {
  // A null list is valid and means no changes. When an entry is refused, oError receives its
  // offset from the start of the list, and the entries before it stay in changes.
  if (oError) *oError = 0;
  if (!list) return NO_ERROR;
  const BYTE* base = reinterpret_cast<const BYTE*>(list);
  ULONG cbList = list->cbList;
  if (cbList < 4) return ERROR_EA_LIST_INCONSISTENT;
  ULONG off = 4;
  // The condition only singles out the empty list, since cbList does not change; the loop ends
  // through the break or a return.
  while (cbList > 4) {
    auto bad = [&]() {
      if (oError) *oError = off;
      return ERROR_EA_LIST_INCONSISTENT;
    };
    if (off + 8 > cbList) return bad();
    ULONG next;
    // The fields are copied out with memcpy because the caller's list need not be aligned.
    std::memcpy(&next, base + off, 4);
    BYTE flags = base[off + 4];
    BYTE cbName = base[off + 5];
    USHORT cbValue;
    std::memcpy(&cbValue, base + off + 6, 2);
    ULONG size = 8u + cbName + 1u + cbValue;
    const char* name = reinterpret_cast<const char*>(base + off + 8);
    // The bounds test must come first: name[cbName] may be read only once the entry is known to
    // lie within the list.
    if (off + size > cbList || name[cbName] != 0) return bad();
    if (flags & ~FEA_NEEDEA) return bad();
    if (!ValidName(name, cbName)) {
      if (oError) *oError = off;
      return ERROR_INVALID_EA_NAME;
    }
    changes.push_back(Change{flags, std::string(name, cbName), name + cbName + 1, cbValue});
    if (next == 0) {
      // The last entry may be followed by padding up to the next multiple of 4. If it ends at 18,
      // a cbList of 18, 19 or 20 is accepted and 21 is refused.
      if (Align4(off + size) < cbList && off + size != cbList) return bad();
      break;
    }
    if (next < size || off + next >= cbList) return bad();
    off += next;
  }
  return NO_ERROR;
}

// FEALIST: entries follow each other without gaps up to cbList.
APIRET ParseFeaList(const void* listp, std::vector<Change>& changes, ULONG* oError) {
  if (oError) *oError = 0;
  if (!listp) return NO_ERROR;
  const BYTE* base = static_cast<const BYTE*>(listp);
  ULONG cbList;
  std::memcpy(&cbList, base, 4);
  if (cbList < 4) return ERROR_EA_LIST_INCONSISTENT;
  ULONG off = 4;
  while (off < cbList) {
    // One to three bytes left over cannot hold an entry header, so there is no allowance for
    // padding as in a FEA2LIST.
    if (off + 4 > cbList) {
      if (oError) *oError = off;
      return ERROR_EA_LIST_INCONSISTENT;
    }
    BYTE flags = base[off];
    BYTE cbName = base[off + 1];
    USHORT cbValue;
    std::memcpy(&cbValue, base + off + 2, 2);
    ULONG size = 4u + cbName + 1u + cbValue;
    const char* name = reinterpret_cast<const char*>(base + off + 4);
    // As in ParseFea2List, the terminator is looked at only after the bounds test has passed.
    if (off + size > cbList || name[cbName] != 0 || (flags & ~FEA_NEEDEA)) {
      if (oError) *oError = off;
      return ERROR_EA_LIST_INCONSISTENT;
    }
    if (!ValidName(name, cbName)) {
      if (oError) *oError = off;
      return ERROR_INVALID_EA_NAME;
    }
    changes.push_back(Change{flags, std::string(name, cbName), name + cbName + 1, cbValue});
    off += size;
  }
  return NO_ERROR;
}

}  // namespace

// A list with an error anywhere is refused before the first attribute is touched.
APIRET ApplyFea2List(const HostRef& ref, const FEA2LIST* list, ULONG* oError) {
  std::vector<Change> changes;
  APIRET rc = ParseFea2List(list, changes, oError);
  return rc ? rc : ApplyChanges(ref, changes);
}

APIRET ApplyFeaList(const HostRef& ref, const void* list, ULONG* oError) {
  std::vector<Change> changes;
  APIRET rc = ParseFeaList(list, changes, oError);
  return rc ? rc : ApplyChanges(ref, changes);
}

// Checks the layout without a file. The count is set on failure too and then gives the entries
// before the bad one, so pcEntries must not be null.
APIRET CheckEaListForm(const void* list, bool wide, ULONG* oError, ULONG* pcEntries) {
  std::vector<Change> changes;
  APIRET rc = wide ? ParseFea2List(static_cast<const FEA2LIST*>(list), changes, oError)
                   : ParseFeaList(list, changes, oError);
  *pcEntries = static_cast<ULONG>(changes.size());
  return rc;
}

APIRET CheckEaList(const HostRef& ref, const void* list, bool wide, ULONG* oError) {
  std::vector<Change> changes;
  APIRET rc = wide ? ParseFea2List(static_cast<const FEA2LIST*>(list), changes, oError)
                   : ParseFeaList(list, changes, oError);
  // An empty list passes on any file system, because there is nothing to store.
  if (rc || changes.empty()) return rc;
  // Any read of an attribute tells whether the file system keeps them.
  if (GetX(ref, kCriticalXattr, nullptr, 0) < 0 && errno == ENOTSUP)
    return ERROR_EAS_NOT_SUPPORTED;
  return NO_ERROR;
}

namespace {

// The EAs a query asks for: the named ones (by any case) or all of them.
APIRET Select(const HostRef& ref, const std::vector<std::string>* names,
              std::vector<EaEntry>& out) {
  std::vector<EaEntry> all;
  APIRET rc = ReadEas(ref, all, true);
  if (rc) return rc;
  if (!names) {
    out = std::move(all);
    return NO_ERROR;
  }
  out.clear();
  for (const auto& n : *names) {
    // A name that the file does not have still yields an entry, with the spelling asked for, no
    // flags and an empty value. The result therefore has one entry per name asked for, in the same
    // order.
    EaEntry e{n, 0, {}};
    for (const auto& a : all)
      if (a.name.size() == n.size() && strncasecmp(a.name.c_str(), n.c_str(), n.size()) == 0) {
        // A match brings the stored spelling, which may differ in case from the name asked for.
        e = a;
        break;
      }
    out.push_back(std::move(e));
  }
  return NO_ERROR;
}

}  // namespace

// On entry fea->cbList holds the size of the caller's buffer, on success the bytes used.
// ERROR_BUFFER_OVERFLOW leaves it as it was, though entries that did fit may already have been
// written behind it.
APIRET QueryFea2List(const HostRef& ref, const GEA2LIST* gea, FEA2LIST* fea) {
  if (!fea) return ERROR_INVALID_PARAMETER;
  std::vector<std::string> names;
  if (gea) {
    const BYTE* base = reinterpret_cast<const BYTE*>(gea);
    ULONG cb = gea->cbList;
    ULONG off = 4;
    while (cb > 4) {
      if (off + 5 > cb) return ERROR_EA_LIST_INCONSISTENT;
      ULONG next;
      std::memcpy(&next, base + off, 4);
      BYTE cbName = base[off + 4];
      if (off + 5 + cbName + 1 > cb || cbName == 0) return ERROR_EA_LIST_INCONSISTENT;
      names.emplace_back(reinterpret_cast<const char*>(base + off + 5), cbName);
      if (next == 0) break;
      off += next;
      if (off >= cb) return ERROR_EA_LIST_INCONSISTENT;
    }
  }
  std::vector<EaEntry> eas;
  APIRET rc = Select(ref, gea ? &names : nullptr, eas);
  if (rc) return rc;
  ULONG room = fea->cbList;
  BYTE* out = reinterpret_cast<BYTE*>(fea);
  ULONG off = 4;
  // Entries start at offset 4 or later, so 0 can stand for no entry written yet.
  ULONG last = 0;
  for (const auto& e : eas) {
    ULONG size = 8 + static_cast<ULONG>(e.name.size() + 1 + e.value.size());
    ULONG at = Align4(off);
    if (at + size > room) return ERROR_BUFFER_OVERFLOW;
    // The distance to the next entry is known only now, so it is filled in afterwards. An entry of
    // 17 bytes at 4 ends at 21, the next starts at 24, and the first gets 20; the last one keeps
    // 0.
    if (last) {
      ULONG next = at - last;
      std::memcpy(out + last, &next, 4);
    }
    ULONG zero = 0;
    std::memcpy(out + at, &zero, 4);
    out[at + 4] = e.flags;
    out[at + 5] = static_cast<BYTE>(e.name.size());
    USHORT cbValue = static_cast<USHORT>(e.value.size());
    std::memcpy(out + at + 6, &cbValue, 2);
    std::memcpy(out + at + 8, e.name.c_str(), e.name.size() + 1);
    std::memcpy(out + at + 8 + e.name.size() + 1, e.value.data(), e.value.size());
    last = at;
    off = at + size;
  }
  fea->cbList = off;
  return NO_ERROR;
}

// The packed layout: no offsets and no padding between entries. As in QueryFea2List, the first 4
// bytes of the output buffer give its size on entry and the bytes used on success.
APIRET QueryFeaList(const HostRef& ref, const void* gealist, void* fealist) {
  if (!fealist) return ERROR_INVALID_PARAMETER;
  std::vector<std::string> names;
  if (gealist) {
    const BYTE* base = static_cast<const BYTE*>(gealist);
    ULONG cb;
    std::memcpy(&cb, base, 4);
    ULONG off = 4;
    while (off < cb) {
      BYTE cbName = base[off];
      if (cbName == 0 || off + 1 + cbName + 1 > cb) return ERROR_EA_LIST_INCONSISTENT;
      names.emplace_back(reinterpret_cast<const char*>(base + off + 1), cbName);
      // An entry is a length byte, the name and its NUL, so "AB" takes 4 bytes.
      off += 2u + cbName;
    }
  }
  std::vector<EaEntry> eas;
  APIRET rc = Select(ref, gealist ? &names : nullptr, eas);
  if (rc) return rc;
  BYTE* out = static_cast<BYTE*>(fealist);
  ULONG room;
  std::memcpy(&room, out, 4);
  ULONG off = 4;
  for (const auto& e : eas) {
    ULONG size = 4 + static_cast<ULONG>(e.name.size() + 1 + e.value.size());
    if (off + size > room) return ERROR_BUFFER_OVERFLOW;
    out[off] = e.flags;
    out[off + 1] = static_cast<BYTE>(e.name.size());
    USHORT cbValue = static_cast<USHORT>(e.value.size());
    std::memcpy(out + off + 2, &cbValue, 2);
    std::memcpy(out + off + 4, e.name.c_str(), e.name.size() + 1);
    std::memcpy(out + off + 4 + e.name.size() + 1, e.value.data(), e.value.size());
    off += size;
  }
  std::memcpy(out, &off, 4);
  return NO_ERROR;
}

}  // namespace os2

using namespace os2;

// Entries are numbered from 1 in the name order of ReadEas, so a caller can go on with ulEntry
// plus the count returned, as long as the EAs do not change in between.
APIRET DosEnumAttribute(ULONG ulRefType, PVOID pvFile, ULONG ulEntry, PVOID pvBuf, ULONG cbBuf,
                        PULONG pulCount, ULONG ulInfoLevel) {
  OS2_FAULT_POINT("DosEnumAttribute");
  if (!pvFile || !pulCount || (!pvBuf && cbBuf)) return ERROR_INVALID_PARAMETER;
  if (ulInfoLevel != ENUMEA_LEVEL_NO_VALUE) return ERROR_INVALID_LEVEL;
  if (ulEntry == 0) return ERROR_INVALID_PARAMETER;
  HostRef ref{-1, {}};
  if (ulRefType == ENUMEA_REFTYPE_FHANDLE) {
    auto f = GetFile(*static_cast<PHFILE>(pvFile));
    if (!f) return ERROR_INVALID_HANDLE;
    ref.fd = f->fd;
  } else if (ulRefType == ENUMEA_REFTYPE_PATH) {
    APIRET rc = MapPath(static_cast<PCSZ>(pvFile), Lookup::Existing, ref.path);
    if (rc) return rc;
  } else {
    return ERROR_INVALID_PARAMETER;
  }
  std::vector<EaEntry> eas;
  APIRET rc = ReadEas(ref, eas, true);
  if (rc) return rc;
  ULONG want = *pulCount;
  ULONG count = 0;
  ULONG off = 0;
  BYTE* out = static_cast<BYTE*>(pvBuf);
  // A start beyond the last EA is no error: the call succeeds with a count of 0.
  for (size_t i = ulEntry - 1; i < eas.size() && count < want; ++i) {
    const auto& e = eas[i];
    // Only the length of the value is reported, not the value, and entries are not aligned: the
    // name "AB" takes 7 bytes.
    ULONG size = 4 + static_cast<ULONG>(e.name.size() + 1);
    if (off + size > cbBuf) {
      // A full buffer is an error only if not even the first entry fits; otherwise the entries
      // already written are returned with their count.
      if (count == 0) return ERROR_BUFFER_OVERFLOW;
      break;
    }
    out[off] = 0;  // reserved
    out[off + 1] = static_cast<BYTE>(e.name.size());
    USHORT cbValue = static_cast<USHORT>(e.value.size());
    std::memcpy(out + off + 2, &cbValue, 2);
    std::memcpy(out + off + 4, e.name.c_str(), e.name.size() + 1);
    off += size;
    ++count;
  }
  *pulCount = count;
  return NO_ERROR;
}
