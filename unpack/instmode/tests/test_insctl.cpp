// Reading the installation control file: the group table's end, records,
// and texts that fill their fields, against offsets that point anywhere.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "instmode/insctl.h"

namespace {

// Builds control files byte by byte in a vector and runs FindGroup, GroupListInFile, GroupRecord
// and ControlTitle over them. An Entry holds the fields of one table entry, Make lays the entries
// out from CTL_GROUP_TABLE on, and Of wraps the bytes as a CONTROLFILE. Tests then shrink the
// vector or patch its list bytes to reach the limits.
struct Entry {
  BYTE code, next;
  USHORT list;
  BYTE count;
  std::string dir;
};

// A control file of the given title and entries, with room for lists after it.
std::vector<BYTE> Make(const std::string& title, const std::vector<Entry>& entries,
                       size_t cbLists = 0) {
  std::vector<BYTE> b(CTL_GROUP_TABLE + entries.size() * CTL_GROUP_LEN + cbLists, 0);
  std::memcpy(b.data(), title.data(), std::min(title.size(), b.size()));
  for (size_t i = 0; i < entries.size(); ++i) {
    BYTE* p = b.data() + CTL_GROUP_TABLE + i * CTL_GROUP_LEN;
    p[0] = entries[i].code;
    p[1] = entries[i].next;
    // The offset is stored low byte first, as the packed USHORT listOffset is read.
    p[2] = static_cast<BYTE>(entries[i].list & 0xFF);
    p[3] = static_cast<BYTE>(entries[i].list >> 8);
    p[4] = entries[i].count;
    // The directory starts at 13 (1 + 1 + 2 + 1 + 8 reserved bytes); one of 64 characters fills
    // its field and leaves no NUL.
    std::memcpy(p + 13, entries[i].dir.data(), std::min<size_t>(entries[i].dir.size(), CTL_DIR_MAX));
  }
  return b;
}

// The result borrows the vector's storage, so it must be made again after a resize.
CONTROLFILE Of(std::vector<BYTE>& b) { return CONTROLFILE{b.data(), static_cast<ULONG>(b.size())}; }

// 144 + 2 * 77 = 298, the first byte after a table of two entries.
constexpr USHORT kEnd2 = CTL_GROUP_TABLE + 2 * CTL_GROUP_LEN;

TEST(ControlFile, GroupsUpToTheFirstListOffset) {
  // Three entries written, but the first list offset ends the table after two.
  auto b = Make("T", {{3, 5, kEnd2, 1, "BIN"}, {5, 0, kEnd2 + 14, 0, "DATA"}, {9, 0, 0, 0, "X"}},
                14);
  CONTROLFILE ctl = Of(b);
  GROUPENTRY g;
  ASSERT_TRUE(FindGroup(&ctl, 3, &g));
  EXPECT_EQ(g.nextGroup, 5);
  EXPECT_EQ(g.fileCount, 1);
  EXPECT_STREQ(g.targetDir, "BIN");
  ASSERT_TRUE(FindGroup(&ctl, 5, &g));
  EXPECT_STREQ(g.targetDir, "DATA");
  // Entry 9 starts at 298, the first list offset, so its bytes no longer count as table.
  EXPECT_FALSE(FindGroup(&ctl, 9, &g));
  EXPECT_FALSE(FindGroup(&ctl, 4, &g));
}

TEST(ControlFile, TableEndsWithTheFile) {
  struct Case {
    const char* what;
    size_t cut;      // bytes kept of the file
    USHORT firstList;
    bool found5;
  } cases[] = {
      {"whole", SIZE_MAX, kEnd2, true},
      {"first list offset far beyond the file", SIZE_MAX, 60000, true},
      {"second entry cut", kEnd2 - 1, kEnd2, false},
      {"no whole entry", CTL_GROUP_TABLE + CTL_GROUP_LEN - 1, kEnd2, false},
      {"empty", 0, kEnd2, false},
  };
  for (const Case& c : cases) {
    auto b = Make("T", {{3, 5, c.firstList, 0, "A"}, {5, 0, kEnd2, 0, "B"}});
    // SIZE_MAX keeps the whole file; otherwise 297 bytes leave the second entry, at 221 to 297,
    // one byte short.
    if (c.cut < b.size()) b.resize(c.cut);
    CONTROLFILE ctl = Of(b);
    GROUPENTRY g;
    EXPECT_EQ(FindGroup(&ctl, 5, &g), c.found5) << c.what;
  }
}

TEST(ControlFile, ListsMustLieInsideTheFile) {
  // Group 2's list would end at 65520 + 255 * 14 = 69090, past 16 bits as well as past this file's
  // 326 bytes.
  auto b = Make("T", {{1, 0, kEnd2, 2, "A"}, {2, 0, 0xFFF0, 255, "B"}}, 2 * CTL_RECORD_LEN);
  BYTE* rec = b.data() + kEnd2;
  rec[0] = 1;
  std::memcpy(rec + 1, "ONE.TXT", 7);
  rec += CTL_RECORD_LEN;
  rec[0] = 2;
  std::memset(rec + 1, 'N', CTL_NAME_MAX);  // no NUL in the field
  CONTROLFILE ctl = Of(b);
  GROUPENTRY g;
  ASSERT_TRUE(FindGroup(&ctl, 1, &g));
  EXPECT_TRUE(GroupListInFile(&ctl, &g));
  FILERECORD r;
  GroupRecord(&ctl, &g, 0, &r);
  EXPECT_EQ(r.diskNumber, 1);
  EXPECT_STREQ(r.fileName, "ONE.TXT");
  GroupRecord(&ctl, &g, 1, &r);
  // The thirteenth N gives way to the NUL, leaving 12.
  EXPECT_EQ(std::strlen(r.fileName), static_cast<size_t>(CTL_NAME_MAX - 1));
  ASSERT_TRUE(FindGroup(&ctl, 2, &g));
  EXPECT_FALSE(GroupListInFile(&ctl, &g));
  // One record too many for the bytes there.
  b.resize(b.size() - 1);
  // Now 325 bytes, while the list needs 298 + 2 * 14 = 326.
  ctl = Of(b);
  ASSERT_TRUE(FindGroup(&ctl, 1, &g));
  EXPECT_FALSE(GroupListInFile(&ctl, &g));
}

TEST(ControlFile, TitleAndDirectoryAreCutToTheirFields) {
  // The 100 title characters overrun the 64-byte field but stop short of the table at 144.
  auto b = Make(std::string(100, 'T'), {{1, 0, CTL_GROUP_TABLE + CTL_GROUP_LEN, 0, std::string(64, 'D')}});
  CONTROLFILE ctl = Of(b);
  CHAR szTitle[CTL_TITLE_MAX];
  ControlTitle(&ctl, szTitle, sizeof szTitle);
  EXPECT_EQ(std::string(szTitle), std::string(63, 'T'));
  GROUPENTRY g;
  ASSERT_TRUE(FindGroup(&ctl, 1, &g));
  EXPECT_EQ(std::string(g.targetDir), std::string(63, 'D'));

  auto small = Make("Product", {});
  small.resize(4);
  ctl = Of(small);
  // szTitle still holds 63 characters, so the match also needs a NUL written after the fourth.
  ControlTitle(&ctl, szTitle, sizeof szTitle);
  EXPECT_STREQ(szTitle, "Prod");
}

}  // namespace
