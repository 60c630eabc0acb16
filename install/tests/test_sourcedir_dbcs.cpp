// The source directory in a double-byte code page: a trail byte with the value
// of a backslash is part of its character, not a separator.
#include <gtest/gtest.h>

#include "install.h"

#include "boot_env.h"

namespace {

// Code page 932 (lead bytes 0x81-0x9F and 0xE0-0xFC), chosen before the
// layer first reads it.
const int g_codepage = setenv("OS2_CODEPAGE", "932", 1);

TEST(MakeSourceDir, TrailByteIsNoBackslash) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      // D:\<0x95 0x5C>\INSTALL.EXE: the directory's name is one double-byte character.
      {"D:\\\x95\x5C\\INSTALL.EXE", "D:\\\x95\x5C"},
      // D:\<0x95 0x5C>INSTALL.EXE: the last real backslash is the root's.
      {"D:\\\x95\x5CINSTALL.EXE", "D:\\"},
      // A single-byte 0x5C after a lead-byte pair is a separator again.
      {"D:\\\x95\x5C\x41\\INSTALL.EXE", "D:\\\x95\x5C\x41"},
  };
  for (auto c : cases) {
    CHAR out[CCH_PATHBUF];
    MakeSourceDir(c.in, out);
    EXPECT_STREQ(out, c.out);
  }
}

}  // namespace
