// Resources compiled into the program: strings, a dialog template, raw bytes, and
// two resources made from files at build time (this very source file, and an
// empty file).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "os2.h"

namespace {

// Declares resources at file scope through the registration macros and then fetches them back by
// type and id. Strings go through WinLoadString, while raw bytes, the dialog and the build-time
// files go through DosGetResource and DosQueryResourceSize. The tests share these static tables,
// so changing an id, a text or an item count here means changing the expected values below.
static const STRINGTABLEITEM aStrings[] = {
    {100, "Loading files. . ."},
    {101, "."},
    {102, "Error"},
    {110, ""},
    {111, "Caf\x82 \x84"},  // code-page 850 bytes pass unchanged
};
OS2_STRINGTABLE(aStrings);

static const DLGTITEM aItems[] = {
    {WC_FRAME, "Frame", FS_DLGBORDER, 10, 10, 100, 40, 7, 0},
    {WC_STATIC, "Text", SS_TEXT | WS_VISIBLE, 4, 4, 50, 8, 8, 0},
};
static const DLGTEMPLATE dlgSeven = {850, 0, 2, aItems};
OS2_DIALOG(7, dlgSeven);

static const unsigned char abBytes[] = {0, 1, 2, 0xff, 0x80, 0};
OS2_RESOURCE(RT_RCDATA, 42, abBytes, sizeof abBytes);

std::string Load(ULONG id, LONG cch, LONG* len) {
  char buf[256];
  // The filler makes a missing terminator visible: the returned string would run on into x
  // characters instead of ending at the text.
  std::memset(buf, 'x', sizeof buf);
  *len = WinLoadString(0, NULLHANDLE, id, cch, buf);
  return std::string(buf);
}

TEST(Resources, StringsLoadAndAreCutToTheBuffer) {
  struct Case {
    ULONG id;
    LONG cch;
    const char* text;
    LONG len;
  } cases[] = {
      {100, 61, "Loading files. . .", 18},
      {100, 19, "Loading files. . .", 18},  // exactly the text and its NUL
      {100, 8, "Loading", 7},               // cut, still terminated
      {101, 2, ".", 1},
      {110, 10, "", 0},
      {111, 50, "Caf\x82 \x84", 6},
      {999, 50, "", 0},  // not there: empty text, length 0
  };
  for (const Case& c : cases) {
    LONG len = -1;
    EXPECT_EQ(Load(c.id, c.cch, &len), c.text) << c.id << " " << c.cch;
    EXPECT_EQ(len, c.len) << c.id << " " << c.cch;
  }
  char one[1] = {'x'};
  // With room for one byte, only the NUL fits, so the length is 0 although the string exists.
  EXPECT_EQ(WinLoadString(0, NULLHANDLE, 100, 1, one), 0);
  EXPECT_EQ(one[0], '\0');
  EXPECT_EQ(WinLoadString(0, 5, 100, 10, one), 0);  // another module: none here
}

TEST(Resources, GetAndSizeAnswerTheDeclaredBytes) {
  PVOID p = nullptr;
  ASSERT_EQ(DosGetResource(NULLHANDLE, RT_RCDATA, 42, &p), (APIRET)NO_ERROR);
  ULONG size = 0;
  ASSERT_EQ(DosQueryResourceSize(NULLHANDLE, RT_RCDATA, 42, &size), (APIRET)NO_ERROR);
  // The size has to match before memcmp reads that many bytes from both sides.
  ASSERT_EQ(size, sizeof abBytes);
  EXPECT_EQ(std::memcmp(p, abBytes, size), 0);
  EXPECT_EQ(DosFreeResource(p), (APIRET)NO_ERROR);

  // A string is its text and NUL; a dialog is its template.
  ASSERT_EQ(DosQueryResourceSize(NULLHANDLE, RT_STRING, 102, &size), (APIRET)NO_ERROR);
  // "Error" is 5 characters, plus 1 for the NUL.
  EXPECT_EQ(size, 6u);
  ASSERT_EQ(DosGetResource(NULLHANDLE, RT_DIALOG, 7, &p), (APIRET)NO_ERROR);
  EXPECT_EQ(static_cast<const DLGTEMPLATE*>(p)->cItems, 2u);
}

TEST(Resources, ErrorsAnswerThePlatformCodes) {
  PVOID p = nullptr;
  ULONG size = 0;
  EXPECT_EQ(DosGetResource(NULLHANDLE, RT_RCDATA, 43, &p), (APIRET)ERROR_RESOURCE_NOT_FOUND);
  // Id 42 exists, but as RT_RCDATA; a lookup must match type and id together.
  EXPECT_EQ(DosGetResource(NULLHANDLE, RT_STRING, 42, &p), (APIRET)ERROR_RESOURCE_NOT_FOUND);
  EXPECT_EQ(DosQueryResourceSize(NULLHANDLE, 300, 1, &size), (APIRET)ERROR_RESOURCE_NOT_FOUND);
  // Type and id are valid here, so the module handle alone causes the error.
  EXPECT_EQ(DosGetResource(77, RT_RCDATA, 42, &p), (APIRET)ERROR_INVALID_HANDLE);
  EXPECT_EQ(DosQueryResourceSize(77, RT_RCDATA, 42, &size), (APIRET)ERROR_INVALID_HANDLE);
  int local = 0;
  // Only an address that DosGetResource handed out can be freed; a local variable and null get the
  // same answer.
  EXPECT_EQ(DosFreeResource(&local), (APIRET)ERROR_INVALID_ADDRESS);
  EXPECT_EQ(DosFreeResource(nullptr), (APIRET)ERROR_INVALID_ADDRESS);
}

TEST(ResourcesDeathTest, DeclaringOneTwiceStopsTheProgram) {
  // The pair is already registered at file scope, so building a second registration must end the
  // process. The death test does this in a child process, and the message names type and id.
  EXPECT_DEATH(os2::ResourceRegistration(RT_RCDATA, 42, abBytes, sizeof abBytes),
               "resource 9 42 is declared twice");
}

#ifdef OS2_BINARY_RESOURCES
TEST(Resources, FileIncludedAtBuildTimeIsCarriedByteForByte) {
  // The source is read at run time but the resource was made at build time, so editing this file
  // without rebuilding makes the comparison fail.
  std::ifstream in(OS2_SOURCE_DIR "/platform/tests/test_res.cpp", std::ios::binary);
  ASSERT_TRUE(in);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string want = ss.str();
  PVOID p = nullptr;
  ULONG size = 0;
  ASSERT_EQ(DosGetResource(NULLHANDLE, 300, 5801, &p), (APIRET)NO_ERROR);
  ASSERT_EQ(DosQueryResourceSize(NULLHANDLE, 300, 5801, &size), (APIRET)NO_ERROR);
  ASSERT_EQ(size, want.size());
  EXPECT_EQ(std::string(static_cast<const char*>(p), size), want);

  ASSERT_EQ(DosQueryResourceSize(NULLHANDLE, 300, 5802, &size), (APIRET)NO_ERROR);
  // An empty file is still a resource: it is found with size 0 rather than reported as missing.
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(DosGetResource(NULLHANDLE, 300, 5802, &p), (APIRET)NO_ERROR);
}
#endif

}  // namespace
