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

// How the names of a run reach the host. Without one (the library as plain
// host code, for fixtures) the inputs are host paths and the host's names are
// stored as they are; MKPACKED's own takes platform paths through the layer.
struct NameMapping {
  virtual ~NameMapping() = default;
  // The host path of an input path; false with a message.
  virtual bool HostPath(const std::string& path, std::string& host, std::string& error) const = 0;
  // The stored form of one host name found in a tree; false when it has none
  // (`name` is then the name as listed, '?' for what the code page lacks).
  virtual bool StoredNameOf(const std::string& hostName, std::string& name) const = 0;
  // A stored name as the platform compares names.
  virtual std::string Folded(const std::string& name) const = 0;
  // True for the first byte of a double-byte character: its trail byte is no
  // separator.
  virtual bool IsLeadByte(unsigned char ch) const = 0;
};

// The name a host path is stored under: a leading drive letter and root and
// everything up to the last ".." component are removed (so that no member
// reaches outside the target directory), and / becomes \. Can be empty.
// With a mapping, double-byte characters are stepped over as one.
std::string StoredName(const std::string& path, Stripped& stripped,
                       const NameMapping* mapping = nullptr);

// "removing leading '/' and '..' from member names", or "" when nothing was.
std::string StrippedNote(const Stripped& stripped);

// Where the inputs are taken from and what is left out of trees.
struct InputContext {
  std::string dir;  // -C: inputs are relative to it, and so are stored names
  bool fOutput = false;  // the output exists: skipped where a tree holds it
  uint64_t outputDev = 0, outputIno = 0;
  Stripped stripped;
  std::vector<std::string> notes;  // what was skipped, for standard error
  const NameMapping* mapping = nullptr;  // nullptr: plain host paths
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
// With a mapping, names are folded as it folds them, else a to z.
bool CheckStoredNames(const std::vector<PackMember>& members, std::string& error,
                      const NameMapping* mapping = nullptr);

}  // namespace mkpacked
