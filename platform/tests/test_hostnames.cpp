// Names in the host's character set: a platform name (code page bytes) is the
// host's UTF-8 name, found and listed in the code page, folded by its case
// map; what the code page cannot hold is listed with '?' and opens nothing;
// OS2_HOSTCHARSET=raw keeps the code page's bytes on the host. Console text
// and the conversions themselves.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "internal/hostcharset.h"
#include "internal/hostpath.h"
#include "os2/hostnames.h"
#include "tests/files_fixture.h"

namespace {

class HostNames : public TempDrives {
 protected:
  void TearDown() override {
    unsetenv("OS2_CODEPAGE");
    unsetenv("OS2_HOSTCHARSET");
    TempDrives::TearDown();
  }
  // The names in a host directory, sorted.
  std::vector<std::string> HostList(const std::string& rel = "") const {
    std::vector<std::string> names;
    DIR* d = opendir(Host(rel).c_str());
    if (!d) return names;
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
  }
  // The names DosFindFirst/Next list for spec, in order.
  static std::vector<std::string> Listed(const std::string& spec, ULONG attr = FILE_DIRECTORY) {
    std::vector<std::string> names;
    HDIR hdir = HDIR_CREATE;
    FILEFINDBUF3 ffb;
    ULONG c = 1;
    APIRET rc = DosFindFirst(spec.c_str(), &hdir, attr, &ffb, sizeof ffb, &c, FIL_STANDARD);
    while (rc == NO_ERROR && c == 1) {
      names.push_back(ffb.achName);
      rc = DosFindNext(hdir, &ffb, sizeof ffb, &c);
    }
    if (!names.empty()) DosFindClose(hdir);
    return names;
  }
  static std::string FullName(const std::string& path) {
    char buf[CCHMAXPATH] = {};
    APIRET rc = DosQueryPathInfo(path.c_str(), FIL_QUERYFULLNAME, buf, sizeof buf);
    return rc ? "rc " + std::to_string(rc) : std::string(buf);
  }
  static APIRET Create(const std::string& name) {
    HFILE hf = 0;
    APIRET rc = CreateFile(name.c_str(), &hf);
    if (rc == NO_ERROR) DosClose(hf);
    return rc;
  }
};

// One name of the platform: as created, in the other case, its upper case by
// the code page, and the host's UTF-8 spelling.
struct Name {
  const char* codepage;
  std::string created, otherCase, upper, utf8;
  bool folds;  // otherCase names the same file
};

const Name kNames[] = {
    {"850", "caf\x82.txt", "CAF\x90.TXT", "CAF\x90.TXT", "caf\xC3\xA9.txt", true},
    {"850", "CAF\x90.TXT", "caf\x82.txt", "CAF\x90.TXT", "CAF\xC3\x89.TXT", true},
    // 95 5C: one character whose trail byte is a backslash.
    {"932", "\x95\x5C.txt", "\x95\x5C.TXT", "\x95\x5C.TXT", "\xE8\xA1\xA8.txt", true},
    // 95 7C: its trail byte is '|', which no name may hold as a character.
    {"932", "\x95\x7C.txt", "\x95\x7C.TXT", "\x95\x7C.TXT", "\xE6\x80\x96.txt", true},
    // 83 41 (a katakana) and 83 61 (another): the trail byte is no letter to fold.
    {"932", "\x83\x41.txt", "\x83\x61.txt", "\x83\x41.TXT", "\xE3\x82\xA2.txt", false},
    {"932", "plain.txt", "PLAIN.TXT", "PLAIN.TXT", "plain.txt", true},
    {"850", "plain.txt", "PLAIN.TXT", "PLAIN.TXT", "plain.txt", true},
};

TEST_F(HostNames, EveryNameIsTheHostsUtf8NameAndListedInTheCodePage) {
  for (bool raw : {false, true}) {
    for (const auto& n : kNames) {
      SCOPED_TRACE(std::string(n.codepage) + (raw ? " raw " : " ") + n.utf8);
      setenv("OS2_CODEPAGE", n.codepage, 1);
      if (raw) setenv("OS2_HOSTCHARSET", "raw", 1);
      else unsetenv("OS2_HOSTCHARSET");
      const std::string host = raw ? n.created : n.utf8;
      // Created in a directory of the same name: nothing lands under a name
      // cut at a trail byte.
      ASSERT_EQ(DosCreateDir(("C:\\" + n.created).c_str(), nullptr), NO_ERROR);
      ASSERT_EQ(Create("C:\\" + n.created + "\\" + n.created), NO_ERROR);
      EXPECT_EQ(HostList(), std::vector<std::string>{host});
      EXPECT_EQ(HostList(host), std::vector<std::string>{host});
      EXPECT_EQ(Listed("C:\\*"), std::vector<std::string>{n.created});
      EXPECT_EQ(Listed("C:\\" + n.created + "\\*.*", FILE_NORMAL), std::vector<std::string>{n.created});
      // Found in the other case when the code page folds it, spelt as on disk.
      EXPECT_EQ(FullName("C:\\" + n.otherCase + "\\" + n.otherCase),
                n.folds ? "C:\\" + n.created + "\\" + n.created : "rc 3");
      std::string upper = n.created;
      COUNTRYCODE cc = {0, 0};
      ASSERT_EQ(DosMapCase(static_cast<ULONG>(upper.size()), &cc, upper.data()), NO_ERROR);
      EXPECT_EQ(upper, n.upper);
      EXPECT_EQ(Listed("C:\\" + upper), std::vector<std::string>{n.created});
      // The current directory and the full names come back in the code page.
      ASSERT_EQ(chdir(Host(host).c_str()), 0);
      char dir[CCHMAXPATH] = {};
      ULONG cb = sizeof dir;
      ASSERT_EQ(DosQueryCurrentDir(0, reinterpret_cast<PBYTE>(dir), &cb), NO_ERROR);
      EXPECT_EQ(std::string(dir), n.created);
      EXPECT_EQ(FullName(n.created), "C:\\" + n.created + "\\" + n.created);
      EXPECT_EQ(os2::PlatformPathOf(Host(host + "/" + host)), "C:\\" + n.created + "\\" + n.created);
      ASSERT_EQ(chdir("/"), 0);
      ASSERT_EQ(DosDelete(("C:\\" + n.upper + "\\" + n.created).c_str()), NO_ERROR);
      ASSERT_EQ(DosDeleteDir(("C:\\" + n.created).c_str()), NO_ERROR);
      EXPECT_TRUE(HostList().empty());
    }
  }
}

TEST_F(HostNames, WhatTheCodePageCannotHoldIsListedWithQuestionMarks) {
  setenv("OS2_CODEPAGE", "850", 1);
  // A Japanese name under 850, and a name that is no UTF-8 at all.
  WriteHost("\xE6\x97\xA5\xE6\x9C\xAC.txt", "jp");
  WriteHost("bad\xFF.txt", "bad");
  WriteHost("\xC3\xA9t\xC3\xA9.txt", "summer");
  EXPECT_EQ(Listed("C:\\*.txt", FILE_NORMAL),
            (std::vector<std::string>{"??.txt", "bad?.txt", "\x82t\x82.txt"}));
  HFILE hf = 0;
  for (const char* listed : {"C:\\??.txt", "C:\\bad?.txt"})
    EXPECT_EQ(OpenExisting(listed, &hf, OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE),
              (APIRET)ERROR_OPEN_FAILED) << listed;  // no such file
  EXPECT_EQ(ReadHost("\xC3\xA9t\xC3\xA9.txt"), "summer");
  ASSERT_EQ(OpenExisting("C:\\\x90T\x90.TXT", &hf, OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE), NO_ERROR);
  DosClose(hf);
  // A name that is no text of the code page: a lead byte without its trail.
  setenv("OS2_CODEPAGE", "932", 1);
  EXPECT_EQ(Create("C:\\x\x95"), (APIRET)ERROR_INVALID_NAME);
  EXPECT_EQ(DosCreateDir("C:\\\x95", nullptr), (APIRET)ERROR_INVALID_NAME);
  EXPECT_EQ(OpenExisting("C:\\x\x95", &hf, OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE),
            (APIRET)ERROR_INVALID_NAME);
  // (95 followed by a backslash is one character: "95 5C x" is a name.)
  EXPECT_EQ(OpenExisting("C:\\\x95\\x", &hf, OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE),
            (APIRET)ERROR_OPEN_FAILED);
  // The host's Japanese name is a name of 932.
  EXPECT_EQ(Listed("C:\\\x93\xFA*", FILE_NORMAL), std::vector<std::string>{"\x93\xFA\x96{.txt"});
  EXPECT_EQ(ReadHost("\xE6\x97\xA5\xE6\x9C\xAC.txt"), "jp");
  // A host set that cannot hold the name refuses it too.
  setenv("OS2_CODEPAGE", "850", 1);
  setenv("OS2_HOSTCHARSET", "ASCII", 1);
  EXPECT_EQ(Create("C:\\caf\x82"), (APIRET)ERROR_INVALID_NAME);
  EXPECT_EQ(Create("C:\\cafe"), NO_ERROR);
}

TEST_F(HostNames, DosQueryHostPathAndDosQueryPlatformName) {
  setenv("OS2_CODEPAGE", "850", 1);
  WriteHost("Caf\xC3\xA9.TXT", "x");
  char buf[CCHMAXPATH];
  ASSERT_EQ(DosQueryHostPath("C:\\CAF\x90.txt", HOSTPATH_EXISTING, buf, sizeof buf), NO_ERROR);
  EXPECT_EQ(std::string(buf), Host("Caf\xC3\xA9.TXT"));
  ASSERT_EQ(DosQueryHostPath("C:\\new\x82", HOSTPATH_CREATE, buf, sizeof buf), NO_ERROR);
  EXPECT_EQ(std::string(buf), Host("new\xC3\xA9"));
  EXPECT_EQ(DosQueryHostPath("C:\\new\x82", HOSTPATH_EXISTING, buf, sizeof buf), (APIRET)ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(DosQueryHostPath("C:\\CAF\x90.txt", HOSTPATH_EXISTING, buf, 4), (APIRET)ERROR_BUFFER_OVERFLOW);
  // Relative to a working directory outside every drive: taken from there.
  Map("C:=" + Host("elsewhere"));
  mkdir(Host("elsewhere").c_str(), 0755);
  ASSERT_EQ(chdir(root_.c_str()), 0);
  ASSERT_EQ(DosQueryHostPath("caf\x82.txt", HOSTPATH_EXISTING, buf, sizeof buf), NO_ERROR);
  EXPECT_EQ(std::string(buf), Host("Caf\xC3\xA9.TXT"));
  ASSERT_EQ(chdir("/"), 0);

  ASSERT_EQ(DosQueryPlatformName("Caf\xC3\xA9.TXT", buf, sizeof buf), NO_ERROR);
  EXPECT_EQ(std::string(buf), "Caf\x82.TXT");
  EXPECT_EQ(DosQueryPlatformName("\xE6\x97\xA5", buf, sizeof buf), (APIRET)ERROR_INVALID_NAME);
  EXPECT_EQ(std::string(buf), "?");
  EXPECT_EQ(DosQueryPlatformName("Caf\xC3\xA9.TXT", buf, 4), (APIRET)ERROR_BUFFER_OVERFLOW);
}

TEST(HostCharset, TextBothWaysAndConsoleWrites) {
  setenv("OS2_CODEPAGE", "932", 1);
  unsetenv("OS2_HOSTCHARSET");
  EXPECT_TRUE(os2::ConvertsNames());
  EXPECT_EQ(os2::TextToHost("a\x95\x5C" "b"), "a\xE8\xA1\xA8" "b");
  EXPECT_EQ(os2::TextFromHost("a\xE8\xA1\xA8" "b\xC3\xA9"), "a\x95\x5C" "b?");
  EXPECT_EQ(os2::TextToHost("cut\x95"), "cut?");
  // Standard output: a lead byte at the end of one write waits for its trail.
  EXPECT_EQ(os2::ConsoleText(1, "x\x95"), "x");
  EXPECT_EQ(os2::ConsoleText(1, "\x5C!"), "\xE8\xA1\xA8!");
  EXPECT_EQ(os2::ConsoleText(7, "x\x95"), "x\x95");  // a file keeps its bytes
  // Plain ASCII and raw pass unchanged.
  EXPECT_EQ(os2::TextToHost("plain \\ text"), "plain \\ text");
  setenv("OS2_HOSTCHARSET", "raw", 1);
  EXPECT_FALSE(os2::ConvertsNames());
  EXPECT_EQ(os2::TextToHost("a\x95\x5C"), "a\x95\x5C");
  EXPECT_EQ(os2::ConsoleText(2, "x\x95"), "x\x95");
  setenv("OS2_HOSTCHARSET", "ISO-8859-1", 1);
  setenv("OS2_CODEPAGE", "850", 1);
  EXPECT_EQ(os2::TextToHost("caf\x82"), "caf\xE9");
  std::string name;
  EXPECT_TRUE(os2::NameFromHost("caf\xE9", name));
  EXPECT_EQ(name, "caf\x82");
  // The layer's own host paths are no text of the code page.
  EXPECT_TRUE(os2::IsHostVariable("OS2_DRIVES=C:=/tmp/caf\xC3\xA9"));
  EXPECT_TRUE(os2::IsHostVariable("TMPDIR=/x"));
  EXPECT_FALSE(os2::IsHostVariable("PATH=/x"));
  unsetenv("OS2_CODEPAGE");
  unsetenv("OS2_HOSTCHARSET");
}

// What a program writes to standard output with DosWrite and DosPutMessage,
// and through the C library's stdout, reaches the host in its set; a file
// keeps its bytes.
TEST_F(HostNames, StandardOutputIsConvertedAndFilesKeepTheirBytes) {
  setenv("OS2_CODEPAGE", "850", 1);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  fflush(stdout);
  int saved = dup(1);
  ASSERT_GE(saved, 0);
  dup2(fds[1], 1);
  ULONG written = 0;
  APIRET rcWrite = DosWrite(1, "caf\x82 ", 5, &written);
  APIRET rcMessage = DosPutMessage(1, 4, const_cast<PCHAR>("\x90t\x82 "));
  printf("na\x8Bve\n");
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  close(fds[1]);
  std::string out;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  EXPECT_EQ(rcWrite, NO_ERROR);
  EXPECT_EQ(written, 5u);  // the caller's bytes
  EXPECT_EQ(rcMessage, NO_ERROR);
  EXPECT_EQ(out, "caf\xC3\xA9 \xC3\x89t\xC3\xA9 na\xC3\xAFve\n");
  HFILE hf = 0;
  ASSERT_EQ(CreateFile("C:\\OUT.TXT", &hf), NO_ERROR);
  ASSERT_EQ(DosWrite(hf, "caf\x82", 4, &written), NO_ERROR);
  DosClose(hf);
  EXPECT_EQ(ReadHost("OUT.TXT"), "caf\x82");
}

}  // namespace
