// Start-up of every program of the layer, run from .init_array before main:
// argument 0 becomes the program's full platform path, and the program's own
// executable is held open deny-write for as long as it runs, so that deleting
// or replacing a running program fails with 32 as on the platform. The other
// arguments and the environment come from the host's character set into the
// process's code page (hostcharset.h), except the layer's own host paths; the
// C library's standard output and error convert what is written back.
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

extern char** environ;

#include "internal/files.h"
#include "internal/hostcharset.h"
#include "internal/hostpath.h"
#include "internal/program.h"
#include "os2/os2def.h"

// Referenced by the link (-Wl,--undefined) so that this object, and with it the
// start-up entry, is always part of a program.
extern "C" int os2_layer_startup_anchor;
int os2_layer_startup_anchor = 0;

namespace {

// Plain storage: it must be usable before, and survive, the C++ constructors.
char g_programPath[PATH_MAX];

// A copy of text that lives as long as the process (argv and environ point to
// it); nullptr when it needs none.
char* Converted(const char* text) {
  std::string platform = os2::TextFromHost(text);
  if (platform == text) return nullptr;
  char* copy = static_cast<char*>(std::malloc(platform.size() + 1));
  if (copy) std::memcpy(copy, platform.c_str(), platform.size() + 1);
  return copy;
}

void ConvertArgumentsAndEnvironment(int argc, char** argv) {
  for (int i = 1; argv && i < argc; ++i)
    if (argv[i])
      if (char* c = Converted(argv[i])) argv[i] = c;
  for (char** e = environ; e && *e; ++e)
    if (!os2::IsHostVariable(*e))
      if (char* c = Converted(*e)) *e = c;
}

void LayerStartup(int argc, char** argv, char** /*envp*/) {
  ConvertArgumentsAndEnvironment(argc, argv);
  os2::ConvertStandardStreams();
  char host[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", host, sizeof host - 1);
  if (n > 0) {
    host[n] = 0;
    // Outside every drive there is no platform name; the full host path still
    // names the program wherever the caller stands.
    std::string platform = os2::PlatformPathOf(host);
    if (platform.empty()) platform = host;
    if (platform.size() < sizeof g_programPath)
      std::memcpy(g_programPath, platform.c_str(), platform.size() + 1);
  }
  if (!g_programPath[0] && argc > 0 && argv && argv[0]) {
    std::strncpy(g_programPath, argv[0], sizeof g_programPath - 1);
  }
  if (argc > 0 && argv && g_programPath[0]) argv[0] = g_programPath;

  // Never closed: the lock lasts as long as the process (and goes with it).
  int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    os2::ShareRequest req{true, false, false, true};
    if (os2::AcquireShare(fd, req) != 0) {
      // Someone holds our executable open for writing; run regardless.
      close(fd);
    }
  }
}

__attribute__((section(".init_array"), used)) void (*const g_layerStartupEntry)(int, char**,
                                                                                char**) =
    LayerStartup;

}  // namespace

namespace os2 {
const char* ProgramPath() { return g_programPath; }
}  // namespace os2
