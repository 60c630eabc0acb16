// MKPACKED [-v 1.1|1.3|2.0] [-C DIR] [-T FILE] OUTPUT [INPUT...]: writes a
// packed file with one member per input file, and one per file under each
// input directory.
//
// Every input is looked at and every name checked before the output is
// opened, so a refused run leaves no output behind. The inputs are then read
// and the output written as they are packed, a piece at a time; whatever
// fails (an input, a write) is reported and gives exit code 1.
//
// Paths on the command line and in a list are platform paths, taken through
// the layer as every program of the platform takes them (a relative one from
// the current directory); the names of a tree's files are stored in the code
// page, as the layer lists them.
#define INCL_DOSNLS
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "encoder.h"
#include "inputs.h"
#include "os2.h"
#include "os2/hostnames.h"

namespace {

// The layer's view of names: platform paths, the code page, its case map.
class LayerNames : public mkpacked::NameMapping {
 public:
  LayerNames() {
    COUNTRYCODE cc = {0, 0};
    CHAR ranges[32] = {};
    if (DosQueryDBCSEnv(sizeof ranges, &cc, ranges) != NO_ERROR) return;
    for (size_t i = 0; i + 1 < sizeof ranges && (ranges[i] || ranges[i + 1]); i += 2)
      for (int b = (unsigned char)ranges[i]; b <= (unsigned char)ranges[i + 1]; b++) lead_[b] = true;
  }
  // A relative path stays relative (what messages show of a file is then the
  // path as given, as found on the host).
  bool HostPath(const std::string& path, std::string& host, std::string& error) const override {
    if (!Resolve(path, HOSTPATH_EXISTING, host, error)) return false;
    bool fRelative = !path.empty() && path[0] != '\\' && path[0] != '/' &&
                     !(path.size() >= 2 && path[1] == ':');
    char cwd[4096];
    if (fRelative && getcwd(cwd, sizeof cwd)) host = RelativeTo(cwd, host);
    return true;
  }
  bool StoredNameOf(const std::string& hostName, std::string& name) const override {
    CHAR sz[CCHMAXPATH];
    APIRET rc = DosQueryPlatformName(hostName.c_str(), sz, sizeof sz);
    if (rc == NO_ERROR || rc == ERROR_INVALID_NAME) name = sz;  // as listed, '?' for what it lacks
    return rc == NO_ERROR;
  }
  std::string Folded(const std::string& name) const override {
    std::string folded = name;
    COUNTRYCODE cc = {0, 0};
    if (!folded.empty()) DosMapCase((ULONG)folded.size(), &cc, folded.data());
    return folded;
  }
  bool IsLeadByte(unsigned char ch) const override { return lead_[ch]; }

  // The host path of a platform path; false with a message.
  static bool Resolve(const std::string& path, ULONG fl, std::string& host, std::string& error) {
    CHAR sz[4096];
    APIRET rc = DosQueryHostPath(path.c_str(), fl, sz, sizeof sz);
    if (rc == NO_ERROR) {
      host = sz;
      return true;
    }
    error = "cannot find " + path + " (SYS" + std::to_string(rc) + ")";
    return false;
  }

 private:
  // Host path `path` relative to directory `dir` (both absolute).
  static std::string RelativeTo(const std::string& dir, const std::string& path) {
    std::vector<std::string> from = Split(dir), to = Split(path);
    size_t same = 0;
    while (same < from.size() && same < to.size() && from[same] == to[same]) same++;
    std::string rel;
    for (size_t i = same; i < from.size(); i++) rel += "../";
    for (size_t i = same; i < to.size(); i++) rel += to[i] + (i + 1 < to.size() ? "/" : "");
    if (rel.empty()) return ".";
    if (rel.back() == '/') rel.pop_back();
    return rel;
  }
  static std::vector<std::string> Split(const std::string& path) {
    std::vector<std::string> parts;
    for (size_t at = 0; at < path.size();) {
      size_t end = path.find('/', at);
      if (end == std::string::npos) end = path.size();
      if (end > at) parts.push_back(path.substr(at, end - at));
      at = end + 1;
    }
    return parts;
  }

  bool lead_[256] = {};
};

}  // namespace

static const char kUsage[] =
    "usage: MKPACKED [-v 1.1|1.3|2.0] [-C DIR] [-T FILE] OUTPUT [INPUT...]\n"
    "Writes the packed file OUTPUT with one member per INPUT that is a file, and\n"
    "one per regular file under each INPUT that is a directory (depth first, in\n"
    "the byte order of the names), with its date, time, attributes and user.\n"
    "extended attributes. OUTPUT, INPUT, DIR and FILE are platform paths (D:\\X,\n"
    "\\X, or relative to the current directory; OS2_DRIVES maps the drives).\n"
    "A file is stored under its path as given, a directory's files under their\n"
    "paths relative to it, in the code page (OS2_CODEPAGE); / becomes \\. A\n"
    "leading drive (X:)\n"
    "and root, and all up to the last '..', are taken off the names, with a note;\n"
    "an empty name, two names that differ only in case, or a file where another\n"
    "needs a directory, are refused.\n"
    "  -v VERSION  the format: 2.0 (the default, any number of members), 1.3 (one\n"
    "              member) or 1.1 (one member, a name of at most 12 characters,\n"
    "              no extended attributes)\n"
    "  -C DIR      take the inputs relative to DIR and store every name, a\n"
    "              directory's files included, relative to DIR\n"
    "  -T FILE     more inputs, one a line (empty lines ignored), before the\n"
    "              INPUTs; - is standard input; the lines are the host's text\n"
    "Exit status: 0 written, 1 an input, a name or the output failed (nothing is\n"
    "written when an input or a name is refused), 2 bad usage.\n"
    "See MKPACKED(1).\n";

static int Usage() {
  fprintf(stderr, "usage: MKPACKED [-v 1.1|1.3|2.0] [-C DIR] [-T FILE] OUTPUT [INPUT...]\nsee MKPACKED --help\n");
  return 2;
}

// The lines of a list of inputs, empty ones left out.
static bool ReadInputList(const char* path, std::vector<std::string>& inputs) {
  std::string host, error;
  if (strcmp(path, "-") != 0 && !LayerNames::Resolve(path, HOSTPATH_EXISTING, host, error))
    return false;
  FILE* f = strcmp(path, "-") == 0 ? stdin : fopen(host.c_str(), "r");
  if (!f) return false;
  char* line = nullptr;
  size_t cbLine = 0;
  ssize_t n;
  while ((n = getline(&line, &cbLine, f)) >= 0) {
    std::string s(line, (size_t)n);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    // The list comes from the host (find, ls): its names are the host's.
    CHAR sz[CCHMAXPATH];
    // A name the code page cannot hold comes with '?' and is not found.
    APIRET rc = s.empty() ? NO_ERROR : DosQueryPlatformName(s.c_str(), sz, sizeof sz);
    if (!s.empty() && (rc == NO_ERROR || rc == ERROR_INVALID_NAME)) s = sz;
    if (!s.empty()) inputs.push_back(s);
  }
  free(line);
  bool fOk = !ferror(f);
  if (f != stdin) fclose(f);
  return fOk;
}

int main(int argc, char** argv) {
  if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "/?") == 0)) {
    fputs(kUsage, stdout);
    return 0;
  }
  uint16_t ver = mkpacked::kVer20;
  mkpacked::InputContext ctx;
  LayerNames names;
  ctx.mapping = &names;
  std::vector<std::string> inputs;
  bool fList = false;
  int i = 1;
  for (; i + 1 < argc; i += 2) {
    const char* arg = argv[i + 1];
    if (strcmp(argv[i], "-v") == 0) {
      if (strcmp(arg, "1.1") == 0) ver = mkpacked::kVer11;
      else if (strcmp(arg, "1.3") == 0) ver = mkpacked::kVer13;
      else if (strcmp(arg, "2.0") == 0) ver = mkpacked::kVer20;
      else {
        fprintf(stderr, "MKPACKED: unknown version %s\n", arg);
        return 2;
      }
    } else if (strcmp(argv[i], "-C") == 0) {
      struct stat st;
      std::string host, error;
      if (!LayerNames::Resolve(arg, HOSTPATH_EXISTING, host, error) || stat(host.c_str(), &st) != 0 ||
          !S_ISDIR(st.st_mode)) {
        fprintf(stderr, "MKPACKED: %s is not a directory\n", arg);
        return 1;
      }
      ctx.dir = arg;
    } else if (strcmp(argv[i], "-T") == 0) {
      if (!ReadInputList(arg, inputs)) {
        fprintf(stderr, "MKPACKED: cannot read %s\n", arg);
        return 1;
      }
      fList = true;
    } else {
      break;
    }
  }
  if (i >= argc || (argc - i < 2 && !fList)) return Usage();
  const char* outputName = argv[i++];
  for (; i < argc; i++) inputs.push_back(argv[i]);

  std::string outputHost, error;
  if (!LayerNames::Resolve(outputName, HOSTPATH_CREATE, outputHost, error)) {
    fprintf(stderr, "MKPACKED: %s\n", error.c_str());
    return 1;
  }
  const char* output = outputHost.c_str();
  struct stat st;
  if (stat(output, &st) == 0) {
    ctx.fOutput = true;
    ctx.outputDev = (uint64_t)st.st_dev;
    ctx.outputIno = (uint64_t)st.st_ino;
  }
  std::vector<mkpacked::PackMember> members;
  bool fOk = true;
  for (const std::string& input : inputs) {
    if (!mkpacked::AddInput(ctx, input, members, error)) {
      fOk = false;
      break;
    }
  }
  for (const std::string& note : ctx.notes) fprintf(stderr, "MKPACKED: %s\n", note.c_str());
  std::string note = mkpacked::StrippedNote(ctx.stripped);
  if (!note.empty()) fprintf(stderr, "MKPACKED: %s\n", note.c_str());
  if (!fOk || !mkpacked::CheckStoredNames(members, error, &names) ||
      !mkpacked::WritePackedFile(ver, members, output, error)) {
    fprintf(stderr, "MKPACKED: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
