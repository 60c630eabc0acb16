// Command lines: splitting a standard-input line, and the switch table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "rirer.h"

namespace {

// The program's messages, as RIRER binds them at start-up.
const bool fBound = (BindProgramMessages(), true);

// The line is copied because SplitCommandLine takes a writable buffer, so it must fit in
// CCHLINEBUF with its NUL. Slot 0 is filled beforehand and splitting starts at slot 1. The
// arguments are returned as strings, which stay valid when the next call overwrites the static
// buffer.
std::vector<std::string> Split(const char* line, USHORT* pargc = nullptr) {
  static char buf[CCHLINEBUF];
  strcpy(buf, line);
  PSZ argv[MAXARGS] = {};
  argv[0] = const_cast<PSZ>("RIRER");
  USHORT argc = SplitCommandLine(buf, argv, 1);
  if (pargc) *pargc = argc;
  std::vector<std::string> out;
  // argc may run past the slots of argv, so the count alone must not bound this loop.
  for (USHORT i = 1; i < argc && i < MAXARGS; i++) out.emplace_back(argv[i]);
  return out;
}

TEST(RirerSplitCommandLine, BlanksTabsLineFeedsAndQuotes) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Split("A:\\X.PA_ C:\\W\n"), (V{"A:\\X.PA_", "C:\\W"}));
  EXPECT_EQ(Split("  a\t\tb  c  "), (V{"a", "b", "c"}));
  // A blank inside quotes does not split, and quotes in mid-word vanish without ending the
  // argument: "d"e"f g" comes out as the one argument def g.
  EXPECT_EQ(Split("\"C:\\Program Files\\x\" \"d\"e\"f g\""), (V{"C:\\Program Files\\x", "def g"}));
  EXPECT_EQ(Split("a\r\n"), (V{"a"}));
  // Empty quotes still make an argument, while an empty line makes none.
  EXPECT_EQ(Split("\"\""), (V{""}));
  EXPECT_EQ(Split(""), V{});
  USHORT argc = 0;
  Split("1 2 3 4 5 6 7 8 9 10", &argc);
  EXPECT_EQ(argc, 11);  // counted beyond what is kept, so the command is refused
}

// ok means that ParseSwitches returns 0. target means that it took the second argument as the
// target; it is checked only in rows where ok is true.
struct SwitchCase {
  std::vector<const char*> args;  // after the program name
  bool ok;
  bool target;
};

const SwitchCase kSwitchCases[] = {
    {{"A:\\X.PA_", "C:\\W"}, true, true},
    {{"A:\\X.PA_", "/show"}, true, false},
    {{"A:\\X.PA_", "/SHOW"}, true, false},
    {{"A:\\X.PA_", "C:\\W", "/show"}, false, false},   // not second
    {{"A:\\X.PA_", "/show", "/C"}, false, false},      // with another switch
    {{"A:\\X.PA_", "/header"}, true, false},
    {{"A:\\X.PA_", "/HEADER"}, false, false},          // exact case only
    {{"A:\\X.PA_", "/header", "/C"}, true, false},
    {{"A:\\X.PA_", "/header", "/P"}, false, false},
    {{"A:\\X.PA_", "/header", "/N:X"}, false, false},
    {{"A:\\X.PA_", "/test"}, true, false},
    {{"A:\\X.PA_", "/Test", "/N:F.DAT"}, true, false},
    {{"A:\\X.PA_", "C:\\W", "/test"}, false, false},   // not second
    {{"A:\\X.PA_", "/test", "/show"}, false, false},
    {{"A:\\X.PA_", "/test", "/P"}, false, false},      // switches that only writing needs
    {{"A:\\X.PA_", "/test", "/C"}, false, false},
    {{"A:\\X.PA_", "/test", "/F"}, false, false},
    {{"A:\\X.PA_", "/test", "/V"}, false, false},
    {{"A:\\X.PA_", "/V", "C:\\W"}, false, false},      // position 3 not a switch
    {{"A:\\X.PA_", "C:\\W", "/p", "/c", "/f", "/v"}, true, true},
    {{"A:\\X.PA_", "C:\\W", "/P", "/P"}, false, false},
    {{"A:\\X.PA_", "C:\\W", "/C", "/c"}, false, false},
    {{"A:\\X.PA_", "C:\\W", "/F", "/F"}, false, false},
    {{"A:\\X.PA_", "C:\\W", "/V", "/V"}, false, false},
    {{"A:\\X.PA_", "C:\\W", "/N:F.DAT"}, true, true},
    {{"A:\\X.PA_", "C:\\W", "/n:f.dat", "/N:G"}, false, false},
    {{"A:\\X.PA_", "C:\\W", "/N:D\\F.DAT"}, false, false},
    {{"A:\\X.PA_", "C:\\W", "/N:C:F.DAT"}, false, false},
    {{"A:\\X.PA_", "C:\\W", "/X"}, false, false},
    {{"A:\\X.PA_", "C:\\W", "junk"}, false, false},
    // position 7: a non-switch is ignored
    {{"A:\\X.PA_", "C:\\W", "/P", "/C", "/F", "/V", "junk"}, true, true},
    {{"A:\\X.PA_", "/P", "/C", "/F", "/V", "/N:A", "junk"}, true, false},
};

TEST(RirerSwitches, Table) {
  for (const SwitchCase& c : kSwitchCases) {
    std::string line;
    for (const char* a : c.args) line += std::string(a) + " ";
    SCOPED_TRACE(line);
    ARGUMENTSET args = {};
    args.argv[0] = const_cast<PSZ>("RIRER");
    // In this loop argc is the index of the last slot filled; the increment after it turns that
    // into a count including the program name. Two arguments leave 2, then 3.
    for (const char* a : c.args) args.argv[++args.argc] = const_cast<PSZ>(a);
    args.argc++;
    args.lastPositional = 1;
    SWITCHES sw;
    memset(&sw, 0, sizeof sw);
    // The level is global: without this reset, the LEVEL_SYNTAX left by a refused row would fail
    // the next accepted one.
    exitLevel = 0;
    USHORT rc = ParseSwitches(&sw, &args);
    EXPECT_EQ(rc == 0, c.ok);
    EXPECT_EQ(exitLevel, c.ok ? 0 : LEVEL_SYNTAX);
    if (c.ok) {
      EXPECT_EQ(!!sw.fTargetGiven, c.target);
      EXPECT_EQ(args.lastPositional, c.target ? 2 : 1);
    }
  }
  exitLevel = 0;
}

TEST(RirerPathChars, DirPartAndSearch) {
  BuildLeadByteTable();
  EXPECT_EQ(DirPartLength("C:\\W\\F.DAT"), 5);
  EXPECT_EQ(DirPartLength("C:F.DAT"), 2);
  EXPECT_EQ(DirPartLength("F.DAT"), 0);
  EXPECT_EQ(DirPartLength("dir/sub/f"), 8);
  EXPECT_EQ(LastPathChar("C:\\W\\"), '\\');
  EXPECT_EQ(LastPathChar(""), 0);
  EXPECT_EQ(FindPathChar("ab*c", "*?"), 2);
  EXPECT_EQ(FindPathChar("abc", "*?"), -1);
}

TEST(RirerPathChars, TrailBytesAreNoSeparators) {
  // In code page 932 the second byte of 0x83 0x5C is the backslash's value.
  setenv("OS2_CODEPAGE", "932", 1);
  BuildLeadByteTable();
  EXPECT_TRUE(IsLeadByte(0x83));
  EXPECT_EQ(DirPartLength("DIR\\\x83\x5C.DAT"), 4);
  EXPECT_EQ(LastPathChar("DIR\\\x83\x5C"), 0);
  EXPECT_EQ(FindPathChar("\x83\x5C:", "\\:"), 2);
  // The table outlives this test, so it is rebuilt without the variable; the same bytes then count
  // as a separator again and the length becomes 6.
  unsetenv("OS2_CODEPAGE");
  BuildLeadByteTable();
  EXPECT_FALSE(IsLeadByte(0x83));
  EXPECT_EQ(DirPartLength("DIR\\\x83\x5C.DAT"), 6);
}

}  // namespace
