// MKPACKED [-v 1.1|1.3|2.0] OUTPUT INPUT...: writes a packed file with one
// member per input, stored under the input path as given.
//
// The inputs are read and the output written as they are packed, a piece at a
// time; whatever fails (an input, a write) is reported and gives exit code 1.
#include <cstdio>
#include <cstring>

#include "encoder.h"

static const char kUsage[] =
    "usage: MKPACKED [-v 1.1|1.3|2.0] OUTPUT INPUT...\n"
    "Writes the packed file OUTPUT with one member per INPUT, a host file stored under\n"
    "its path as given (/ becomes \\), with its date, time, attributes and user.\n"
    "extended attributes. -v chooses the format: 2.0 (the default, any number of\n"
    "members), 1.3 (one member) or 1.1 (one member, a name of at most 12 characters,\n"
    "no extended attributes).\n"
    "Exit status: 0 written, 1 an input or the output failed, 2 bad usage.\n"
    "See MKPACKED(1).\n";

int main(int argc, char** argv) {
  if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "/?") == 0)) {
    fputs(kUsage, stdout);
    return 0;
  }
  uint16_t ver = mkpacked::kVer20;
  int i = 1;
  if (i + 1 < argc && strcmp(argv[i], "-v") == 0) {
    const char* v = argv[i + 1];
    if (strcmp(v, "1.1") == 0) ver = mkpacked::kVer11;
    else if (strcmp(v, "1.3") == 0) ver = mkpacked::kVer13;
    else if (strcmp(v, "2.0") == 0) ver = mkpacked::kVer20;
    else {
      fprintf(stderr, "MKPACKED: unknown version %s\n", v);
      return 2;
    }
    i += 2;
  }
  if (argc - i < 2) {
    fprintf(stderr, "usage: MKPACKED [-v 1.1|1.3|2.0] OUTPUT INPUT...\nsee MKPACKED --help\n");
    return 2;
  }
  const char* output = argv[i++];
  std::vector<mkpacked::PackMember> members;
  std::string error;
  for (; i < argc; i++) {
    members.emplace_back();
    if (!mkpacked::ReadHostMember(argv[i], members.back(), error)) {
      fprintf(stderr, "MKPACKED: %s\n", error.c_str());
      return 1;
    }
  }
  if (!mkpacked::WritePackedFile(ver, members, output, error)) {
    fprintf(stderr, "MKPACKED: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
