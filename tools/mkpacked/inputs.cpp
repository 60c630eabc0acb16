// The inputs of a packed file and the names they are stored under.
//
// A stored name is a path below RIRER's target directory, so what would lead
// outside it (a drive, a root, "..") is taken off the front, with a note,
// and two members that the platform would take for one file are refused.
#include "inputs.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>

namespace mkpacked {
namespace {

bool IsSeparator(char ch) { return ch == '/' || ch == '\\'; }

// The length of the character at path[i]: 2 for a double-byte one.
size_t CharAt(const std::string& path, size_t i, const NameMapping* mapping) {
  return mapping && i + 1 < path.size() && mapping->IsLeadByte((unsigned char)path[i]) ? 2 : 1;
}

std::string FoldedName(const std::string& name, const NameMapping* mapping) {
  if (mapping) return mapping->Folded(name);
  std::string folded = name;
  for (char& ch : folded) ch = (char)toupper((unsigned char)ch);
  return folded;
}

std::string Join(const std::string& dir, const std::string& name, char sep) {
  if (dir.empty()) return name;
  if (IsSeparator(dir.back())) return dir + name;
  return dir + sep + name;
}

// The files of one directory, then the files of each subdirectory where its
// name comes: the order is that of the names' bytes, the same on every run.
bool AddTree(InputContext& ctx, const std::string& host, const std::string& name,
             std::vector<PackMember>& members, std::string& error) {
  DIR* d = opendir(host.c_str());
  if (!d) {
    error = "cannot read " + host + ": " + strerror(errno);
    return false;
  }
  std::vector<std::string> entries;
  errno = 0;
  while (struct dirent* e = readdir(d)) {
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) entries.push_back(e->d_name);
    errno = 0;
  }
  int err = errno;
  closedir(d);
  if (err) {
    error = "cannot read " + host + ": " + strerror(err);
    return false;
  }
  std::sort(entries.begin(), entries.end());
  for (const std::string& entry : entries) {
    std::string childHost = Join(host, entry, '/');
    std::string stored = entry;
    if (ctx.mapping && !ctx.mapping->StoredNameOf(entry, stored)) {
      // Shown as the code page shows it, '?' for what it lacks.
      error = "cannot store " + Join(name, stored, '\\') + ": the code page cannot hold its name";
      return false;
    }
    std::string childName = Join(name, stored, '\\');
    struct stat st;
    if (lstat(childHost.c_str(), &st) != 0) {
      error = "cannot read " + childHost + ": " + strerror(errno);
      return false;
    }
    if (S_ISDIR(st.st_mode)) {
      if (!AddTree(ctx, childHost, childName, members, error)) return false;
      continue;
    }
    // A link to a file is packed as that file; a link to a directory is not
    // followed (it could lead back up the tree).
    if (S_ISLNK(st.st_mode) && stat(childHost.c_str(), &st) != 0) st.st_mode = 0;
    if (!S_ISREG(st.st_mode)) {
      ctx.notes.push_back("skipping " + childHost + ": not a regular file");
      continue;
    }
    if (ctx.fOutput && (uint64_t)st.st_dev == ctx.outputDev && (uint64_t)st.st_ino == ctx.outputIno) {
      ctx.notes.push_back("skipping " + childHost + ": it is the output");
      continue;
    }
    members.emplace_back();
    if (!ReadHostMember(childHost, members.back(), error)) return false;
    members.back().name = childName;
  }
  return true;
}

}  // namespace

std::string StoredName(const std::string& path, Stripped& stripped, const NameMapping* mapping) {
  size_t at = 0;
  if (path.size() >= 2 && isalpha((unsigned char)path[0]) && path[1] == ':') {
    if (stripped.drive.empty()) stripped.drive = path.substr(0, 2);
    at = 2;
  }
  if (at < path.size() && IsSeparator(path[at])) stripped.fRoot = true;
  while (at < path.size() && IsSeparator(path[at])) at++;
  // Everything up to the last ".." component goes.
  for (size_t i = at; i < path.size();) {
    size_t end = i;
    while (end < path.size() && !IsSeparator(path[end])) end += CharAt(path, end, mapping);
    if (path.compare(i, end - i, "..") == 0) {
      stripped.fDotDot = true;
      at = end;
      while (at < path.size() && IsSeparator(path[at])) at++;
    }
    i = end + 1;
  }
  std::string name = path.substr(std::min(at, path.size()));
  for (size_t i = 0; i < name.size(); i += CharAt(name, i, mapping))
    if (name[i] == '/') name[i] = '\\';
  return name;
}

std::string StrippedNote(const Stripped& stripped) {
  std::vector<std::string> parts;
  if (!stripped.drive.empty()) parts.push_back("'" + stripped.drive + "'");
  if (stripped.fRoot) parts.push_back("'/'");
  if (stripped.fDotDot) parts.push_back("'..'");
  if (parts.empty()) return "";
  std::string note = "removing leading ";
  for (size_t i = 0; i < parts.size(); i++) {
    if (i > 0) note += i + 1 == parts.size() ? " and " : ", ";
    note += parts[i];
  }
  return note + " from member names";
}

bool AddInput(InputContext& ctx, const std::string& input, std::vector<PackMember>& members,
              std::string& error) {
  if (input.empty()) {
    error = "an empty input name";
    return false;
  }
  std::string host;
  if (ctx.mapping) {
    // A platform path: rooted ("\\X", "/X"), with a drive ("D:X"), or relative.
    bool fAbsolute = IsSeparator(input.front()) || (input.size() >= 2 && input[1] == ':');
    // (A doubled separator is none too many; a trail byte 5C at the end of
    // the directory is no separator.)
    std::string path = ctx.dir.empty() || fAbsolute ? input : ctx.dir + '\\' + input;
    if (!ctx.mapping->HostPath(path, host, error)) return false;
  } else {
    host = ctx.dir.empty() || input.front() == '/' ? input : Join(ctx.dir, input, '/');
  }
  struct stat st;
  if (stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::string name = ctx.dir.empty() ? "" : StoredName(input, ctx.stripped, ctx.mapping);
    return AddTree(ctx, host, name, members, error);
  }
  members.emplace_back();
  if (!ReadHostMember(host, members.back(), error)) return false;
  members.back().name = StoredName(input, ctx.stripped, ctx.mapping);
  return true;
}

bool CheckStoredNames(const std::vector<PackMember>& members, std::string& error,
                      const NameMapping* mapping) {
  std::map<std::string, size_t> seen;  // folded name, its member
  for (size_t i = 0; i < members.size(); i++) {
    const PackMember& m = members[i];
    if (m.name.empty()) {
      error = m.hostPath + " would be stored under an empty name";
      return false;
    }
    std::string folded = FoldedName(m.name, mapping);
    auto [it, fNew] = seen.emplace(folded, i);
    if (!fNew) {
      const PackMember& first = members[it->second];
      error = first.hostPath + " and " + m.hostPath;
      if (first.name == m.name) error += " would both be stored as " + m.name;
      else error += " would be stored as " + first.name + " and " + m.name + ", one name to the platform";
      return false;
    }
  }
  // Nor can a file be a directory of another file's name.
  for (const PackMember& m : members) {
    std::string folded = FoldedName(m.name, mapping);
    for (size_t at = 0; at < folded.size(); at += CharAt(folded, at, mapping)) {
      if (folded[at] != '\\') continue;
      auto it = seen.find(folded.substr(0, at));
      if (it == seen.end()) continue;
      const PackMember& file = members[it->second];
      error = file.hostPath + " would be stored as " + file.name + ", a directory of " +
              m.hostPath + " (" + m.name + ")";
      return false;
    }
  }
  return true;
}

}  // namespace mkpacked
