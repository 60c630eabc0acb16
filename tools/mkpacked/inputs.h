// What MKPACKED packs: host files, and the trees of directories, each under
// the name it is stored with.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "encoder.h"

namespace mkpacked {

// What StoredName took off the front of names, for the one note of a run.
struct Stripped {
  std::string drive;  // the first drive letter removed ("C:"), if any
  bool fRoot = false;
  bool fDotDot = false;
};

// The name a host path is stored under: a leading drive letter and root and
// everything up to the last ".." component are removed (so that no member
// reaches outside the target directory), and / becomes \. Can be empty.
std::string StoredName(const std::string& path, Stripped& stripped);

// "removing leading '/' and '..' from member names", or "" when nothing was.
std::string StrippedNote(const Stripped& stripped);

// Where the inputs are taken from and what is left out of trees.
struct InputContext {
  std::string dir;  // -C: inputs are relative to it, and so are stored names
  bool fOutput = false;  // the output exists: skipped where a tree holds it
  uint64_t outputDev = 0, outputIno = 0;
  Stripped stripped;
  std::vector<std::string> notes;  // what was skipped, for standard error
};

// The members of one input: a host file, or a directory with every regular
// file under it, depth first in the byte order of the names at each level.
// A tree's names are relative to the directory given, or with a -C directory
// relative to that (the input's own path first).
bool AddInput(InputContext& ctx, const std::string& input, std::vector<PackMember>& members,
              std::string& error);

// Refuses an empty stored name, two members stored under the same name
// without regard to case (the platform's names are case-insensitive), and a
// member stored where another one needs a directory.
bool CheckStoredNames(const std::vector<PackMember>& members, std::string& error);

}  // namespace mkpacked
