// A temporary directory mapped as drive C: (and more drives on request) for the
// file tests.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "os2.h"

// Gives each test a fresh directory under /tmp and names it in OS2_DRIVES, so that tests can set
// up and check through the host what they access as C:. TearDown removes both.
class TempDrives : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/os2files.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    Map("C:=" + root_);
  }
  void TearDown() override {
    // Steps out first, in case the test left the current directory inside the tree being removed.
    chdir("/");
    // Write permission is restored first, since rm cannot empty a directory a test made read-only.
    std::string cmd = "chmod -R u+w '" + root_ + "' 2>/dev/null; rm -rf '" + root_ + "'";
    (void)system(cmd.c_str());
    unsetenv("OS2_DRIVES");
  }
  // Replaces the whole table, so a test adding drives must list C: again.
  void Map(const std::string& table) { setenv("OS2_DRIVES", table.c_str(), 1); }
  std::string Host(const std::string& rel) const { return root_ + "/" + rel; }
  void WriteHost(const std::string& rel, const std::string& data) const {
    std::ofstream(Host(rel), std::ios::binary) << data;
  }
  std::string ReadHost(const std::string& rel) const {
    std::ifstream in(Host(rel), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool HostExists(const std::string& rel) const {
    struct stat st;
    // lstat does not follow links, so a dangling symbolic link counts as existing.
    return lstat(Host(rel).c_str(), &st) == 0;
  }
  std::string root_;
};

// Opens (creating or replacing) a file for writing, deny-none.
inline APIRET CreateFile(const char* name, HFILE* hf, ULONG attr = FILE_NORMAL,
                         PEAOP2 eaop = nullptr) {
  ULONG action = 0;
  return DosOpen(name, hf, &action, 0, attr,
                 OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_REPLACE_IF_EXISTS,
                 OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYNONE, eaop);
}

inline APIRET OpenExisting(const char* name, HFILE* hf, ULONG mode) {
  ULONG action = 0;
  return DosOpen(name, hf, &action, 0, FILE_NORMAL,
                 OPEN_ACTION_FAIL_IF_NEW | OPEN_ACTION_OPEN_IF_EXISTS, mode, nullptr);
}
