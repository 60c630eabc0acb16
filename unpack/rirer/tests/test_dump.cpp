// The header dump ("/header") of each header version.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "rirer.h"

namespace {

std::string Dump(const MEMBERHEADER& h) {
  char buf[2048];
  FormatHeaderDump(const_cast<PMEMBERHEADER>(&h), buf, sizeof buf);
  return buf;
}

MEMBERHEADER Head(USHORT ver) {
  MEMBERHEADER h = {};
  h.pack_flag = PACK_SIGNATURE;
  h.ver = ver;
  h.date = 0x2d8f;
  h.time = 0x6b3a;
  h.attribute = 0x20;
  strcpy(h.file_name, "DIR\\F.DAT");
  return h;
}

TEST(RirerHeaderDump, Version20) {
  MEMBERHEADER h = Head(PACK_VER_20);
  h.flags = 1;
  h.ea_offset = 0xfffffff0;
  h.file_size = 1234;
  h.next_file_offset = 0x1a4;
  // Nine characters of DIR\F.DAT plus the terminating NUL.
  h.filename_length = 10;
  EXPECT_EQ(Dump(h),
            "->pack_flag = 0x96a5\n->ver = 2.0\n->date = 0x2d8f\n->time = 0x6b3a\n"
            "->attribute = 0x20\n->flags = 1\n->ea_offset = 0xfffffff0\n->file_size = 1234\n"
            "->next_file_offset = 0x1a4\n->filename_length = 10\n->file_name = DIR\\F.DAT\n\n");
}

// 32-bit fields are shown whole: a size of 2 GiB or more is no negative number.
TEST(RirerHeaderDump, LargeSizeIsUnsigned) {
  MEMBERHEADER h = Head(PACK_VER_20);
  // 0x80000001 is 2147483649 unsigned; printed as a signed 32-bit value it would be -2147483647.
  h.file_size = 0x80000001;
  h.filename_length = 10;
  EXPECT_NE(Dump(h).find("->file_size = 2147483649\n"), std::string::npos) << Dump(h);
}

// Version 1.3 lists ea_offset before flags and leaves out the sizes, the next offset and the name
// length. The offset 0x10234 needs more than 16 bits, so a truncated value would show.
TEST(RirerHeaderDump, Version13) {
  MEMBERHEADER h = Head(PACK_VER_13);
  h.ea_offset = 0x10234;
  EXPECT_EQ(Dump(h),
            "->pack_flag = 0x96a5\n->ver = 1.3\n->date = 0x2d8f\n->time = 0x6b3a\n"
            "->attribute = 0x20\n->ea_offset = 0x10234\n->flags = 0\n"
            "->file_name = DIR\\F.DAT\n\n");
}

// A ver that is neither 0xFFFF nor 0xFFFE is shown as "1.1, 1.2", without flags or offsets.
TEST(RirerHeaderDump, Version11AndPlain) {
  MEMBERHEADER h = Head(0x0A14);
  EXPECT_EQ(Dump(h),
            "->pack_flag = 0x96a5\n->ver = 1.1, 1.2\n->date = 0x2d8f\n->time = 0x6b3a\n"
            "->attribute = 0x20\n->file_name = DIR\\F.DAT\n\n");
  // The signature decides first: ver and file_name are still set, yet only pack_flag is printed.
  h.pack_flag = 0x6548;
  EXPECT_EQ(Dump(h), "->pack_flag = 0x6548\n\n");
}

}  // namespace
