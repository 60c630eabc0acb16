// main() of a test program whose calls fail on demand: the faults are read once
// per process, so the program runs itself again with them in place before any
// call of the layer.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

inline int RunWithFaults(int argc, char** argv, const char* pszFaults) {
  const char* now = getenv("OS2_FAULTS");
  if (!now || std::string(now) != pszFaults) {
    setenv("OS2_FAULTS", pszFaults, 1);
    execv("/proc/self/exe", argv);
    perror("execv");
    return 2;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
