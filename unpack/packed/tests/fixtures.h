// What the packed-file core's tests share: a drive table over a temporary
// directory, the stand-in program side, and the member loop that drives
// ReadMemberHeader and UnpackMember as the program does.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "encoder.h"
#include "unpack.h"

// Messages the stand-in ShowMessage received: (number, level).
extern std::vector<std::pair<USHORT, USHORT>> g_messages;
// Directory (platform path ending in a backslash) where the stand-in
// ProcessMember creates targets, under the stored name's last component.
extern std::string g_targetDir;
// Stored names (last component) for which ProcessMember fails with level 2.
extern std::vector<std::string> g_refuse;
// ProcessMember opens a target that exists as it stands (a named pipe, say)
// instead of replacing it.
extern bool g_openExisting;

// A fresh drive C: over a temporary host directory, and fresh program state.
class PackedTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string HostPath(const std::string& rel) const { return root + "/" + rel; }
  void WriteHost(const std::string& rel, const std::vector<uint8_t>& bytes) const;
  std::vector<uint8_t> ReadHost(const std::string& rel) const;
  bool HostExists(const std::string& rel) const;
  // Packs members into C:\<rel>.
  void Pack(const std::string& rel, uint16_t ver, const std::vector<mkpacked::PackMember>& members);
  // Unpacks C:\<rel> into C:\OUT\ with the program's member loop.
  void UnpackFile(const std::string& rel);
  // True when the host directory keeps user extended attributes.
  bool HostKeepsEas() const;
  std::string root;
};

// The program's loop over the members of one source file (platform path).
void UnpackWithMemberLoop(const std::string& src);

std::vector<uint8_t> MixedData(size_t cb, uint32_t seed);
mkpacked::PackMember Member(const std::string& name, const std::vector<uint8_t>& data,
                            uint16_t date = 0x5A21, uint16_t time = 0x6B2F, uint16_t attr = 0x20);
