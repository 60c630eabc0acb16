// MKPACKED [-v 1.1|1.3|2.0] OUTPUT INPUT...: writes a packed file with one
// member per input, stored under the input path as given.
//
// The inputs are read and the output written as they are packed, a piece at a
// time; whatever fails (an input, a write) is reported and gives exit code 1.
#include <cstdio>
#include <cstring>

#include "encoder.h"

int main(int argc, char** argv) {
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
    fprintf(stderr, "usage: MKPACKED [-v 1.1|1.3|2.0] OUTPUT INPUT...\n");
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
