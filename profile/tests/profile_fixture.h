// A temporary directory mapped as drive C:, with C:\TMP as TMP, for the
// profile tests.
#pragma once
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "profile.h"

// SetUp builds a new host directory for each test and points OS2_DRIVES and TMP into it; TearDown
// unsets both and deletes the tree. The helpers take paths relative to root_ and use host calls,
// so tests can plant and inspect files without the profile code.
class ProfileDrive : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zqmprofile.XXXXXX";
    // mkdtemp writes the chosen name into its argument, hence the writable array.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    ASSERT_EQ(mkdir((root_ + "/TMP").c_str(), 0755), 0);
    setenv("OS2_DRIVES", ("C:=" + root_).c_str(), 1);
    setenv("TMP", "C:\\TMP", 1);
  }
  void TearDown() override {
    unsetenv("OS2_DRIVES");
    unsetenv("TMP");
    (void)system(("chmod -R u+w '" + root_ + "'; rm -rf '" + root_ + "'").c_str());
  }
  std::string Host(const std::string& rel) const { return root_ + "/" + rel; }
  void WriteHost(const std::string& rel, const std::string& data) const {
    // Binary mode keeps CR LF bytes exactly as given.
    std::ofstream(Host(rel), std::ios::binary) << data;
  }
  std::string ReadHost(const std::string& rel) const {
    std::ifstream in(Host(rel), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::vector<std::string> List(const std::string& rel) const {
    std::vector<std::string> names;
    // A directory that cannot be opened gives an empty list; the order is readdir's, unsorted.
    if (DIR* d = opendir(Host(rel).c_str())) {
      while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') names.push_back(e->d_name);
      closedir(d);
    }
    return names;
  }
  std::string root_;
};
