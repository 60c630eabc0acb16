// MKPACKED [-v 1.1|1.3|2.0] [-C DIR] [-T FILE] OUTPUT [INPUT...]: writes a
// packed file with one member per input file, and one per file under each
// input directory.
//
// Every input is looked at and every name checked before the output is
// opened, so a refused run leaves no output behind. The inputs are then read
// and the output written as they are packed, a piece at a time; whatever
// fails (an input, a write) is reported and gives exit code 1.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "encoder.h"
#include "inputs.h"

static const char kUsage[] =
    "usage: MKPACKED [-v 1.1|1.3|2.0] [-C DIR] [-T FILE] OUTPUT [INPUT...]\n"
    "Writes the packed file OUTPUT with one member per INPUT that is a host file,\n"
    "and one per regular file under each INPUT that is a directory (depth first,\n"
    "in the byte order of the names), with its date, time, attributes and user.\n"
    "extended attributes. A file is stored under its path as given, a directory's\n"
    "files under their paths relative to it; / becomes \\. A leading drive (X:)\n"
    "and root, and all up to the last '..', are taken off the names, with a note;\n"
    "an empty name, two names that differ only in case, or a file where another\n"
    "needs a directory, are refused.\n"
    "  -v VERSION  the format: 2.0 (the default, any number of members), 1.3 (one\n"
    "              member) or 1.1 (one member, a name of at most 12 characters,\n"
    "              no extended attributes)\n"
    "  -C DIR      take the inputs relative to DIR and store every name, a\n"
    "              directory's files included, relative to DIR\n"
    "  -T FILE     more inputs, one a line (empty lines ignored), before the\n"
    "              INPUTs; - is standard input\n"
    "Exit status: 0 written, 1 an input, a name or the output failed (nothing is\n"
    "written when an input or a name is refused), 2 bad usage.\n"
    "See MKPACKED(1).\n";

static int Usage() {
  fprintf(stderr, "usage: MKPACKED [-v 1.1|1.3|2.0] [-C DIR] [-T FILE] OUTPUT [INPUT...]\nsee MKPACKED --help\n");
  return 2;
}

// The lines of a list of inputs, empty ones left out.
static bool ReadInputList(const char* path, std::vector<std::string>& inputs) {
  FILE* f = strcmp(path, "-") == 0 ? stdin : fopen(path, "r");
  if (!f) return false;
  char* line = nullptr;
  size_t cbLine = 0;
  ssize_t n;
  while ((n = getline(&line, &cbLine, f)) >= 0) {
    std::string s(line, (size_t)n);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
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
      if (stat(arg, &st) != 0 || !S_ISDIR(st.st_mode)) {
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
  const char* output = argv[i++];
  for (; i < argc; i++) inputs.push_back(argv[i]);

  struct stat st;
  if (stat(output, &st) == 0) {
    ctx.fOutput = true;
    ctx.outputDev = (uint64_t)st.st_dev;
    ctx.outputIno = (uint64_t)st.st_ino;
  }
  std::vector<mkpacked::PackMember> members;
  std::string error;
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
  if (!fOk || !mkpacked::CheckStoredNames(members, error) ||
      !mkpacked::WritePackedFile(ver, members, output, error)) {
    fprintf(stderr, "MKPACKED: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
