// A test whose named objects (shared memory, named locks) are its own: each test
// gets a fresh OS2_INSTANCE, and what it left in the host's shared-memory
// directory is removed afterwards.
#pragma once
#include <gtest/gtest.h>
#include <glob.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <string>

namespace os2test {

class InstanceTest : public ::testing::Test {
 protected:
  explicit InstanceTest(const char* pszPrefix) : prefix_(pszPrefix) {}
  void SetUp() override {
    static int serial = 0;
    instance_ = prefix_ + std::to_string(getpid()) + "-" + std::to_string(++serial);
    setenv("OS2_INSTANCE", instance_.c_str(), 1);
  }
  void TearDown() override {
    std::string upper = instance_;
    for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    std::string pattern = "/dev/shm/os2-" + upper + "-*";
    glob_t g;
    if (glob(pattern.c_str(), 0, nullptr, &g) == 0) {
      for (size_t i = 0; i < g.gl_pathc; ++i) unlink(g.gl_pathv[i]);
      globfree(&g);
    }
    unsetenv("OS2_INSTANCE");
  }
  std::string instance_;

 private:
  std::string prefix_;
};

}  // namespace os2test
