#include "internal/dirindex.h"

#include "internal/dbcs.h"
#include "internal/hostcharset.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <set>
#include <unordered_map>

namespace os2 {
namespace {

// A name as the platform compares names: upper-cased with the country's case
// map, never the trail byte of a double-byte character.
std::string Fold(const std::string& name) {
  std::string s = name;
  for (size_t i = 0; i < s.size(); i += CharLength(s.c_str() + i))
    s[i] = static_cast<char>(UpperOf(static_cast<unsigned char>(s[i])));
  return s;
}

// The folded platform name of a host name; false when the code page cannot
// hold the name.
bool FoldedHost(const std::string& host, std::string& folded) {
  std::string platform;
  if (!NameFromHost(host, platform)) return false;
  folded = Fold(platform);
  return true;
}

struct DirIndex {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;  // where the file system counts a directory's entries in it
  struct timespec mtime {};
  std::string setting;  // the code page and host set the names were folded for
  // Folded name -> the names that fold to it, in byte order.
  std::unordered_map<std::string, std::set<std::string>> names;
  std::list<std::string>::iterator age;  // in g_ages
};

// A few directories are kept, the ones looked into last.
constexpr size_t kMaxIndexes = 32;
std::mutex g_lock;
std::unordered_map<std::string, DirIndex> g_indexes;
std::list<std::string> g_ages;  // most recent first

// The settings that decide how a host name folds.
std::string Setting() {
  const char* cp = std::getenv("OS2_CODEPAGE");
  const char* host = std::getenv("OS2_HOSTCHARSET");
  return std::string(cp ? cp : "") + '|' + (host ? host : "");
}

bool AsListed(const DirIndex& x, const struct stat& st) {
  return x.setting == Setting() && x.dev == st.st_dev && x.ino == st.st_ino && x.size == st.st_size &&
         x.mtime.tv_sec == st.st_mtim.tv_sec && x.mtime.tv_nsec == st.st_mtim.tv_nsec;
}

void Remember(DirIndex& x, const struct stat& st) {
  x.dev = st.st_dev;
  x.ino = st.st_ino;
  x.size = st.st_size;
  x.mtime = st.st_mtim;
  x.setting = Setting();
}

std::string DirOf(const std::string& path, std::string& name) {
  size_t slash = path.rfind('/');
  name = path.substr(slash + 1);
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The index of `dir` as it stands now (`known`: its status, just taken by the
// caller), listed anew when it changed; nullptr when the directory cannot be
// read. Called with g_lock held.
DirIndex* Current(const std::string& dir, const struct stat* known = nullptr) {
  struct stat st;
  if (known)
    st = *known;
  else if (stat(dir.c_str(), &st) != 0)
    return nullptr;
  auto it = g_indexes.find(dir);
  if (it != g_indexes.end() && AsListed(it->second, st)) {
    g_ages.splice(g_ages.begin(), g_ages, it->second.age);
    return &it->second;
  }
  // The time is taken before the listing: a change made while it runs shows
  // as a newer time at the next look, and the directory is listed again.
  DIR* d = opendir(dir.c_str());
  if (!d) return nullptr;
  if (it == g_indexes.end()) {
    if (g_indexes.size() >= kMaxIndexes) {
      g_indexes.erase(g_ages.back());
      g_ages.pop_back();
    }
    g_ages.push_front(dir);
    it = g_indexes.emplace(dir, DirIndex{}).first;
    it->second.age = g_ages.begin();
  } else {
    g_ages.splice(g_ages.begin(), g_ages, it->second.age);
  }
  DirIndex& x = it->second;
  x.names.clear();
  while (dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    std::string folded;
    if (FoldedHost(e->d_name, folded)) x.names[folded].insert(e->d_name);
  }
  closedir(d);
  Remember(x, st);
  return &x;
}

// The directory status that this thread's last lookup took, until the next
// mapping begins or a change takes it.
struct LookedUp {
  bool valid = false;
  std::string dir;
  struct stat st {};
};
thread_local LookedUp t_lookedUp;

}  // namespace

void ForgetLookedUpDirectory() { t_lookedUp.valid = false; }

bool FindFoldedName(const std::string& dir, const std::string& name, std::string& found) {
  return FindFoldedName(dir, name, found, nullptr);
}

bool FindFoldedName(const std::string& dir, const std::string& name, std::string& found,
                    const struct stat* dirStatus) {
  if (dirStatus) {
    t_lookedUp.valid = true;
    t_lookedUp.dir = dir;
    t_lookedUp.st = *dirStatus;
  }
  std::lock_guard<std::mutex> guard(g_lock);
  DirIndex* x = Current(dir, dirStatus);
  if (!x) return false;
  auto it = x->names.find(Fold(name));
  if (it == x->names.end() || it->second.empty()) return false;
  found = *it->second.begin();
  return true;
}

NameChange::NameChange(const std::string& path) {
  dir_ = DirOf(path, name_);
  std::lock_guard<std::mutex> guard(g_lock);
  auto it = g_indexes.find(dir_);
  struct stat st;
  current_ = it != g_indexes.end() && stat(dir_.c_str(), &st) == 0 && AsListed(it->second, st);
}

NameChange::NameChange(const std::string& path, AfterLookup) {
  dir_ = DirOf(path, name_);
  bool known = t_lookedUp.valid && t_lookedUp.dir == dir_;
  t_lookedUp.valid = false;
  std::lock_guard<std::mutex> guard(g_lock);
  auto it = g_indexes.find(dir_);
  struct stat st;
  if (known) st = t_lookedUp.st;
  current_ = it != g_indexes.end() && (known || stat(dir_.c_str(), &st) == 0) &&
             AsListed(it->second, st);
}

void NameChange::Done(bool added) {
  std::lock_guard<std::mutex> guard(g_lock);
  auto it = g_indexes.find(dir_);
  if (it == g_indexes.end()) return;
  DirIndex& x = it->second;
  struct stat st;
  if (!current_ || stat(dir_.c_str(), &st) != 0) {
    x.mtime = {};  // listed anew at the next look
    return;
  }
  std::string folded;
  if (!FoldedHost(name_, folded)) {
    Remember(x, st);  // a name the code page cannot hold is never in the index
    return;
  }
  if (added) {
    x.names[folded].insert(name_);
  } else if (auto same = x.names.find(folded); same != x.names.end()) {
    same->second.erase(name_);
    if (same->second.empty()) x.names.erase(same);
  }
  Remember(x, st);
}

}  // namespace os2
