// The C runtime's stream files: text-mode line ends, the final Ctrl-Z,
// positions, sharing and the open modes.
#include <string>
#include <vector>

#include "files_fixture.h"
#include "os2.h"
#include "os2/crt.h"
// Host headers read after the platform's streams, as a program may have them.
#include <memory>

namespace {

// Puts files through the platform's streams and compares what the program sees with the bytes on
// the host. ReadAll writes raw bytes from the host side and reads them back through a stream,
// while WriteAll goes the other way, so one end of each round trip is free of the stream's own
// translation. Tests about positions, sharing or errors open their streams themselves and close
// them before judging the final host file.
class CrtStream : public TempDrives {
 protected:
  std::string ReadAll(const char* mode, const std::string& raw) {
    WriteHost("f.txt", raw);
    CRTFILE* pf = _fsopen("C:\\f.txt", mode, SH_DENYWR);
    EXPECT_NE(pf, nullptr);
    // EXPECT only records the failure, so the null stream has to be left here; the marker text
    // then fails the caller's comparison too.
    if (!pf) return "<not opened>";
    std::string text;
    // An int, because EOF has to stay distinct from a byte 0xFF. As EOF also stands for a failed
    // read, feof and ferror are both checked after the loop.
    int c;
    while ((c = fgetc(pf)) != EOF) text.push_back(static_cast<char>(c));
    EXPECT_TRUE(feof(pf));
    EXPECT_FALSE(ferror(pf));
    EXPECT_EQ(fclose(pf), 0);
    return text;
  }
  std::string WriteAll(const char* mode, const std::string& text) {
    CRTFILE* pf = _fsopen("C:\\out.txt", mode, SH_DENYWR);
    EXPECT_NE(pf, nullptr);
    if (!pf) return "<not opened>";
    // fwrite counts the caller's characters, not the bytes stored: "a\nb" answers 3 although text
    // mode puts 4 bytes in the file.
    EXPECT_EQ(fwrite(text.data(), 1, text.size(), pf), text.size());
    EXPECT_EQ(fclose(pf), 0);
    return ReadHost("out.txt");
  }
};

struct ReadCase {
  const char* name;
  std::string raw;
  std::string text;
};

TEST_F(CrtStream, TextReadTranslatesLineEndsAndFinalCtrlZ) {
  // With 4095 letters in front, a CR lands at offset 4095 and its LF at 4096, on the two sides of
  // a 4096-byte boundary. In the Ctrl-Z case "b" takes offset 4095 and the Ctrl-Z is the first
  // byte after it.
  const std::string big(4095, 'a');
  const std::vector<ReadCase> cases = {
      {"crlf", "a\r\nb\r\n", "a\nb\n"},
      {"lf only", "a\nb\n", "a\nb\n"},
      {"lone cr kept", "a\rb\r", "a\rb\r"},
      {"cr before crlf", "a\r\r\n", "a\r\n"},
      {"final ctrl-z", "x=1\r\n\x1A", "x=1\n"},
      {"only ctrl-z", "\x1A", ""},
      {"inner ctrl-z is text", "a\x1A" "b", "a\x1A" "b"},
      {"two ctrl-z, last one dropped", "a\x1A\x1A", "a\x1A"},
      {"crlf across buffer end", big + "\r\nz", big + "\nz"},
      {"ctrl-z right after buffer end", big + "b\x1A", big + "b"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadAll("r", c.raw), c.text) << c.name;
}

TEST_F(CrtStream, BinaryReadPassesEveryByte) {
  // The length 7 takes in the literal's own terminating zero after its six characters, so a zero
  // byte has to pass as well.
  const std::string raw("a\r\nb\r\x1A", 7);
  EXPECT_EQ(ReadAll("rb", raw), raw);
}

TEST_F(CrtStream, TextWriteEndsLinesWithCrLf) {
  EXPECT_EQ(WriteAll("w", "a\nb\rc\n"), "a\r\nb\rc\r\n");
  std::string many(5000, '\n');
  // Each of the 5000 line feeds gains a CR, which makes 10000 bytes.
  EXPECT_EQ(WriteAll("w", many).size(), 10000u);
  EXPECT_EQ(WriteAll("wb", "a\nb"), "a\nb");
  EXPECT_EQ(WriteAll("w+", "a\nb"), "a\r\nb");
}

TEST_F(CrtStream, WriteModeEmptiesAnExistingFile) {
  WriteHost("out.txt", "old contents that are longer");
  EXPECT_EQ(WriteAll("w", "new\n"), "new\r\n");
}

TEST_F(CrtStream, UpdateOpenDropsFinalCtrlZAtOnce) {
  WriteHost("p.ini", "[a]\r\n\x1A");
  CRTFILE* pf = _fsopen("C:\\p.ini", "r+", SH_DENYWR);
  ASSERT_NE(pf, nullptr);
  // Looked at while the stream is still open: the Ctrl-Z has to go during the open itself, not at
  // the close.
  EXPECT_EQ(ReadHost("p.ini"), "[a]\r\n");
  EXPECT_EQ(fclose(pf), 0);
  EXPECT_EQ(ReadHost("p.ini"), "[a]\r\n");

  // Reading only leaves it, and so does an update open of a binary file.
  WriteHost("q.ini", "x\x1A");
  pf = _fsopen("C:\\q.ini", "r", SH_DENYWR);
  ASSERT_NE(pf, nullptr);
  EXPECT_EQ(fclose(pf), 0);
  pf = _fsopen("C:\\q.ini", "r+b", SH_DENYWR);
  ASSERT_NE(pf, nullptr);
  EXPECT_EQ(fclose(pf), 0);
  EXPECT_EQ(ReadHost("q.ini"), "x\x1A");
}

TEST_F(CrtStream, ReadModesNeedAnExistingFile) {
  // Cleared first, so that the code found afterwards must come from the open that follows.
  _doserrno = NO_ERROR;
  EXPECT_EQ(_fsopen("C:\\missing.txt", "r", SH_DENYWR), nullptr);
  EXPECT_EQ(_doserrno, (APIRET)ERROR_OPEN_FAILED);
  EXPECT_EQ(_fsopen("C:\\missing.txt", "r+", SH_DENYWR), nullptr);
  EXPECT_FALSE(HostExists("missing.txt"));
}

TEST_F(CrtStream, ReadOnlyFileCannotBeOpenedForUpdate) {
  WriteHost("ro.ini", "[a]\n");
  // The host does not hold root to these permission bits, so when the tests run as root the
  // refusal has to come from the platform layer.
  ASSERT_EQ(chmod(Host("ro.ini").c_str(), 0444), 0);
  _doserrno = NO_ERROR;
  EXPECT_EQ(_fsopen("C:\\ro.ini", "r+", SH_DENYWR), nullptr);
  EXPECT_EQ(_doserrno, (APIRET)ERROR_ACCESS_DENIED);
  CRTFILE* pf = _fsopen("C:\\ro.ini", "r", SH_DENYWR);
  ASSERT_NE(pf, nullptr);
  EXPECT_EQ(fclose(pf), 0);
}

TEST_F(CrtStream, BadModeOrShareFlagIsRefused) {
  WriteHost("f.txt", "x");
  // The file exists, so a refusal can only be about the mode. Append is among the modes not
  // accepted.
  for (const char* mode : {"", "x", "r++b?", "a"}) {
    _doserrno = NO_ERROR;
    EXPECT_EQ(_fsopen("C:\\f.txt", mode, SH_DENYWR), nullptr) << mode;
    EXPECT_EQ(_doserrno, (APIRET)ERROR_INVALID_PARAMETER) << mode;
  }
  EXPECT_EQ(_fsopen("C:\\f.txt", "r", 0), nullptr);
}

TEST_F(CrtStream, DenyWriteLetsOthersReadButNotWrite) {
  WriteHost("p.ini", "[a]\r\n");
  CRTFILE* pf = _fsopen("C:\\p.ini", "r+", SH_DENYWR);
  ASSERT_NE(pf, nullptr);
  HFILE hf = 0;
  // The second opener has to ask for deny-none: the stream already holds write access, which a
  // deny-write request would conflict with.
  EXPECT_EQ(OpenExisting("C:\\p.ini", &hf, OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE),
            (APIRET)NO_ERROR);
  DosClose(hf);
  EXPECT_EQ(OpenExisting("C:\\p.ini", &hf, OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYNONE),
            (APIRET)ERROR_SHARING_VIOLATION);
  // Giving others full sharing does not help, since this open wants write access itself and the
  // first stream denies that.
  EXPECT_EQ(_fsopen("C:\\p.ini", "r+", SH_DENYNO), nullptr);
  EXPECT_EQ(fclose(pf), 0);
  EXPECT_EQ(OpenExisting("C:\\p.ini", &hf, OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYNONE),
            (APIRET)NO_ERROR);
  DosClose(hf);
}

TEST_F(CrtStream, PositionsAreFileOffsets) {
  WriteHost("f.txt", "ab\r\ncd\r\nef");
  CRTFILE* pf = _fsopen("C:\\f.txt", "r+", SH_DENYWR);
  ASSERT_NE(pf, nullptr);
  char line[16];
  ASSERT_NE(fgets(line, sizeof line, pf), nullptr);
  EXPECT_STREQ(line, "ab\n");
  // Three characters were delivered but four bytes consumed: the CR dropped by the translation
  // still counts in the position.
  EXPECT_EQ(ftell(pf), 4);
  EXPECT_EQ(fgetc(pf), 'c');
  EXPECT_EQ(ungetc('c', pf), 'c');
  EXPECT_EQ(ftell(pf), 4);
  EXPECT_EQ(fgetc(pf), 'c');
  // Writing after reading goes on at the reading position: "X" and the line
  // end take the place of "d" and its line end.
  EXPECT_EQ(fputs("X\n", pf), 0);
  // "X" goes to offset 5 and its CR LF to 6 and 7, so the position is 8, the offset of "e".
  EXPECT_EQ(ftell(pf), 8);
  rewind(pf);
  std::string text;
  while (fgets(line, sizeof line, pf)) text += line;
  EXPECT_EQ(text, "ab\ncX\nef");
  // The file is still 10 bytes long, so two back from the end is offset 8.
  EXPECT_EQ(fseek(pf, -2, SEEK_END), 0);
  EXPECT_EQ(fgetc(pf), 'e');
  EXPECT_EQ(fclose(pf), 0);
  EXPECT_EQ(ReadHost("f.txt"), "ab\r\ncX\r\nef");
}

TEST_F(CrtStream, FgetsStopsAtBufferSizeAndLineEnd) {
  WriteHost("f.txt", "abcdef\nxy");
  CRTFILE* pf = _fsopen("C:\\f.txt", "r", SH_DENYWR);
  ASSERT_NE(pf, nullptr);
  // Room for three characters and the terminating zero, so "abcdef\n" arrives as "abc", "def" and
  // then the line end alone.
  char buf[4];
  ASSERT_NE(fgets(buf, sizeof buf, pf), nullptr);
  EXPECT_STREQ(buf, "abc");
  ASSERT_NE(fgets(buf, sizeof buf, pf), nullptr);
  EXPECT_STREQ(buf, "def");
  ASSERT_NE(fgets(buf, sizeof buf, pf), nullptr);
  EXPECT_STREQ(buf, "\n");
  ASSERT_NE(fgets(buf, sizeof buf, pf), nullptr);
  EXPECT_STREQ(buf, "xy");
  EXPECT_EQ(fgets(buf, sizeof buf, pf), nullptr);
  EXPECT_TRUE(feof(pf));
  EXPECT_EQ(fclose(pf), 0);
}

TEST_F(CrtStream, WrongDirectionIsAnError) {
  WriteHost("f.txt", "abc");
  CRTFILE* pf = _fsopen("C:\\f.txt", "r", SH_DENYWR);
  ASSERT_NE(pf, nullptr);
  EXPECT_EQ(fputc('x', pf), EOF);
  EXPECT_TRUE(ferror(pf));
  // The error of the refused fputc was not cleared, and the close reports it. The second stream
  // below calls clearerr first and closes with 0.
  EXPECT_EQ(fclose(pf), EOF);
  pf = _fsopen("C:\\g.txt", "w", SH_DENYWR);
  ASSERT_NE(pf, nullptr);
  // Counts "k=7\n" as 4 characters, although 5 bytes reach the file.
  EXPECT_EQ(fprintf(pf, "%s=%d\n", "k", 7), 4);
  EXPECT_EQ(fgetc(pf), EOF);
  EXPECT_TRUE(ferror(pf));
  clearerr(pf);
  EXPECT_EQ(fclose(pf), 0);
  EXPECT_EQ(ReadHost("g.txt"), "k=7\r\n");
  EXPECT_EQ(ReadHost("f.txt"), "abc");
}

TEST_F(CrtStream, HostStreamsKeepTheirNamesBesideThePlatformOnes) {
  // &fclose names the host's call alone: the platform's streams add no
  // overload that host code could trip over.
  std::unique_ptr<FILE, decltype(&fclose)> host(fopen(Host("h.txt").c_str(), "w"), &fclose);
  ASSERT_NE(host.get(), nullptr);
  CRTFILE* pf = _fsopen("C:\\p.txt", "w", SH_DENYWR);
  ASSERT_NE(pf, nullptr);
  // The same names, each finding its own kind of stream.
  EXPECT_GE(fputs("host\n", host.get()), 0);
  EXPECT_EQ(fputs("platform\n", pf), 0);
  // Closes the host stream through its deleter, which writes out the buffered text before the file
  // is read back.
  host.reset();
  EXPECT_EQ(fclose(pf), 0);
  EXPECT_EQ(ReadHost("h.txt"), "host\n");
  EXPECT_EQ(ReadHost("p.txt"), "platform\r\n");
}

}  // namespace
