// The drive table and store namespace of a unit-test program, set before the
// layer first reads them: C: and D: are temporary directories (D: capped at
// 3,000,000 free bytes), E: maps the host's root, the current directory is
// C:\WORK.
#pragma once
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace boottest {

struct Env {
  std::string c, d;
  Env() {
    char t1[] = "/tmp/installboot_c.XXXXXX";
    char t2[] = "/tmp/installboot_d.XXXXXX";
    c = mkdtemp(t1);
    d = mkdtemp(t2);
    mkdir((c + "/WORK").c_str(), 0755);
    std::string drives = "C:=" + c + ";D:=" + d + ",fixed,free=3000000;E:=/;F:=" + d +
                         ",remote;G:=" + d + ",cdrom;H:=" + d + ",floppy;I:=" + d +
                         ",removable;J:=" + c + ",fixed,free=5000000000";
    setenv("OS2_DRIVES", drives.c_str(), 1);
    setenv("OS2_INSTANCE", ("installboot" + std::to_string(getpid())).c_str(), 1);
    if (chdir((c + "/WORK").c_str()) != 0) std::abort();
  }
  ~Env() {
    std::system(("chmod -R u+w '" + c + "' '" + d + "'; rm -rf '" + c + "' '" + d + "'").c_str());
  }
};

inline Env& TheEnv() {
  static Env env;
  return env;
}

inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace boottest

// Made before main, so before any call of the layer.
static boottest::Env& g_bootEnv = boottest::TheEnv();
