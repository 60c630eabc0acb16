// Names of host directories without regard to case, for the lookups that an
// exact name misses (design: Names). A directory is listed once and its names
// kept, folded, while it stays as listed: the directory's identity and
// modification time (and size, where it counts the entries) tell, at the cost
// of one stat, whether anyone changed it. This process's own changes are taken
// into the index as it makes them, so a program that creates a thousand files
// in a directory lists it once, not a thousand times. The host keeps a
// directory's time to its clock tick (a few milliseconds): a name that another
// process makes in the very tick of this process's last look at the directory,
// and that differs in case from the name looked for, is found once the
// directory changes again.
#pragma once
#include <sys/stat.h>

#include <string>

namespace os2 {

// The entry of host directory `dir` whose name equals platform name `name`
// (code page) without regard to case (of several, the first in byte order of
// the host names); false when there is none. Names are compared as the
// platform compares them: in the code page, with its case map. A host name
// that the code page cannot hold is no platform name and is never found.
bool FindFoldedName(const std::string& dir, const std::string& name, std::string& found);
// The same with the directory's status as the caller has just taken it (the
// look that tells whether the index still holds).
bool FindFoldedName(const std::string& dir, const std::string& name, std::string& found,
                    const struct stat* dirStatus);

// A mapping of a path (MapPathFull and the rest) begins by forgetting the
// directory status that the thread's last lookup took (see NameChange).
void ForgetLookedUpDirectory();

// A change that this process makes to the entry at host path `path` (creating
// or removing it), from the object's making to Done. The index of its
// directory takes the change in when the directory was as listed before it;
// otherwise it is listed anew at the next look.
class NameChange {
 public:
  explicit NameChange(const std::string& path);
  // A change that follows at once the mapping of `path`, whose lookup has
  // just taken its directory's status (a name not there as given, looked for
  // without regard to case): that status is where the change begins, with no
  // look of its own. Without such a status, as the constructor above.
  enum AfterLookup { kAfterLookup };
  NameChange(const std::string& path, AfterLookup);
  NameChange(const NameChange&) = delete;
  NameChange& operator=(const NameChange&) = delete;
  // The change was made: the name now exists (added) or no longer does.
  void Done(bool added);

 private:
  std::string dir_, name_;
  bool current_ = false;  // the directory was as listed when the change began
};

}  // namespace os2
