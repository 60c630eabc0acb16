// Reading profile lines and finding comments, section headers and keys.
#include <string>
#include <vector>

#include "profile_fixture.h"

namespace {

// Copy of what one ReadProfileLine call left in the reader, taken because the next call fills the
// same line again. The text is built from cchText rather than up to a NUL, so "a\0b" keeps its
// three bytes.
struct Read {
  std::string text;
  // Set on each piece of a line longer than 255 characters, the last piece included, while
  // fContinued is set only if another piece follows. 300 characters give 255 with both flags, then
  // 45 with fLong alone.
  bool fLong;
  bool fContinued;
};

class ProfileLines : public ProfileDrive {
 protected:
  // The caller closes the returned stream, and only after its last use of reader_, which reads
  // through it. A failed open is reported with EXPECT_NE because ASSERT_NE cannot be used in a
  // function that returns a value.
  CRTFILE* Open(const std::string& raw) {
    WriteHost("P.INI", raw);
    CRTFILE* pf = _fsopen("C:\\P.INI", "r", SH_DENYWR);
    EXPECT_NE(pf, nullptr);
    StartProfileReader(&reader_, pf);
    return pf;
  }
  std::vector<Read> ReadAll(const std::string& raw) {
    CRTFILE* pf = Open(raw);
    std::vector<Read> reads;
    if (!pf) return reads;
    while (ReadProfileLine(&reader_)) {
      const PROFILELINE& l = reader_.line;
      reads.push_back({std::string(l.szText, l.cchText), l.fLong != 0, l.fContinued != 0});
      // lLine counts pieces, not lines of the file: a line that comes in two parts raises it by
      // two.
      EXPECT_EQ(reader_.lLine, (LONG)reads.size());
    }
    fclose(pf);
    return reads;
  }
  // Gives the line number, counted from 1, or -1 when no header matches. A failed open gives -2,
  // so a case that expects -1 cannot pass by accident.
  LONG Section(const std::string& raw, const char* name) {
    CRTFILE* pf = Open(raw);
    if (!pf) return -2;
    LONG l = FindSectionLine(&reader_, name);
    fclose(pf);
    return l;
  }
  LONG Key(const std::string& raw, const char* section, const char* key) {
    CRTFILE* pf = Open(raw);
    if (!pf) return -2;
    LONG l = FindSectionLine(&reader_, section);
    // The key search goes on with the same reader and starts from the header's line number.
    // Without a section it is skipped and the -1 is returned as it is.
    if (l >= 0) l = FindKeyLine(&reader_, l, key);
    fclose(pf);
    return l;
  }
  PROFILEREADER reader_;
};

// Must stay in the namespace of Read: the vector comparison inside EXPECT_EQ finds it there by
// argument-dependent lookup.
bool operator==(const Read& a, const Read& b) {
  return a.text == b.text && a.fLong == b.fLong && a.fContinued == b.fContinued;
}
// GoogleTest prints a Read through this when a comparison fails. The size is given in full but
// only 20 bytes of text, which keeps the 255-character pieces readable.
void PrintTo(const Read& r, std::ostream* os) {
  *os << "{" << r.text.size() << " bytes \"" << r.text.substr(0, 20) << "\""
      << (r.fLong ? " long" : "") << (r.fContinued ? " continued" : "") << "}";
}

TEST_F(ProfileLines, LinesEndWithLfOrCrLfAndTheLastMayLackOne) {
  // The lengths sit around the limit of 255: exactly 255 is still an ordinary line, 256 splits
  // into 255 and 1, and 300 into 255 and 45.
  const std::string s255(255, 's'), s256(256, 't'), s300(300, 'u');
  struct Case {
    const char* name;
    std::string raw;
    std::vector<Read> reads;
  } cases[] = {
      {"crlf", "a\r\nb\r\n", {{"a", false, false}, {"b", false, false}}},
      {"lf, last without end", "a\nb", {{"a", false, false}, {"b", false, false}}},
      {"empty lines count", "\n\r\nx", {{"", false, false}, {"", false, false}, {"x", false, false}}},
      {"empty file", "", {}},
      {"final ctrl-z", "a\r\n\x1A", {{"a", false, false}}},
      {"lone cr stays in the text", "a\rb\n", {{"a\rb", false, false}}},
      {"255 characters are a line", s255 + "\nx", {{s255, false, false}, {"x", false, false}}},
      {"255 characters at the end", s255, {{s255, false, false}}},
      {"256 characters come in two parts", s256 + "\nx",
       {{std::string(255, 't'), true, true}, {"t", true, false}, {"x", false, false}}},
      {"a long last line", s300,
       {{std::string(255, 'u'), true, true}, {std::string(45, 'u'), true, false}}},
      {"510 characters", std::string(510, 'v') + "\r\n",
       {{std::string(255, 'v'), true, true}, {std::string(255, 'v'), true, false}}},
      {"nul byte", std::string("a\0b\n", 4), {{std::string("a\0b", 3), false, false}}},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadAll(c.raw), c.reads) << c.name;
}

TEST_F(ProfileLines, MatchedTextEndsAtTheFirstLoneCr) {
  CRTFILE* pf = Open("[Page]\rjunk\r\n");
  ASSERT_NE(pf, nullptr);
  ASSERT_TRUE(ReadProfileLine(&reader_));
  // The text keeps the lone CR and what follows it, 6 + 1 + 4 = 11 characters, while matching sees
  // just the 6 of "[Page]".
  EXPECT_EQ(reader_.line.cchText, 11u);
  EXPECT_EQ(reader_.line.cchMatch, 6u);
  fclose(pf);
}

TEST_F(ProfileLines, CommentsStartWithASemicolonAfterWhiteSpace) {
  struct Case {
    std::string text;
    BOOL fComment;
  } cases[] = {
      {";x", TRUE},   {" \t\v\f;x", TRUE}, {";", TRUE},        {"", FALSE},
      {"   ", FALSE}, {"x;", FALSE},       {"\xA0;", FALSE},  {"[a] ;", FALSE},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsCommentLine(c.text.c_str(), (ULONG)c.text.size()), c.fComment) << c.text;
}

TEST_F(ProfileLines, SectionHeaders) {
  const std::string s300(300, 'x');
  struct Case {
    const char* name;
    std::string raw;
    const char* section;
    LONG line;
  } cases[] = {
      {"plain", "[Page]\r\n", "Page", 1},
      {"other case", "; c\n[page]\n", "Page", 2},
      {"indented with remark", "x=1\n   [Page] ; remark\n", "Page", 2},
      {"text before and after", "junk[Page]junk\n", "Page", 1},
      {"no closing bracket", "[Page\nPage]\n", "Page", -1},
      {"commented out", ";[Page]\n  ;[Page]\n", "Page", -1},
      {"longer name first", "[Pages]\n[Pag]\n[Page]\n", "Page", 3},
      {"blank inside", "[ Page]\n[Page ]\n", "Page", -1},
      {"first bracket pair only", "[x][Page]\n", "Page", -1},
      {"empty profile", "", "Page", -1},
      {"last line without end", "x\n[Page]", "Page", 2},
      {"national letters exact", "[P\xE4GE]\n", "p\xE4ge", 1},
      {"national letters not folded", "[P\xC4GE]\n", "p\xE4ge", -1},
      {"first of two", "[Page]\n[Page]\n", "Page", 1},
      {"after a long line", "[Page]" + s300 + "\n[Page]\n", "Page", 3},
      {"text after lone cr ignored", "[Pa\rge]\n[Page]\r\n", "Page", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(Section(c.raw, c.section), c.line) << c.name;
}

TEST_F(ProfileLines, KeysWithinTheSection) {
  const std::string s300(300, 'x');
  struct Case {
    const char* name;
    std::string raw;
    const char* key;
    LONG line;
  } cases[] = {
      {"plain", "[P]\nKey=1\n", "Key", 2},
      {"other case", "[P]\nKEY=1\n", "key", 2},
      {"blank before key", "[P]\n Key=1\n", "Key", -1},
      {"blank before equals", "[P]\nKey =1\n", "Key", -1},
      {"commented out", "[P]\n;Key=1\n  ; Key=1\n", "Key", -1},
      {"comments and empty lines count", "[P]\n\n; c\n\nKey=1\n", "Key", 5},
      {"bracketed value ends the section", "[P]\nA=[x]\nKey=1\n", "Key", -1},
      {"only after the next header", "[P]\nA=1\n[Q]\nKey=1\n", "Key", -1},
      {"only in the second of two sections", "[P]\nA=1\n[Q]\n[P]\nKey=1\n", "Key", -1},
      {"no equals sign", "[P]\nKey\n", "Key", -1},
      {"longer key first", "[P]\nKeyX=1\nKe=1\nKey=2\n", "Key", 4},
      {"first of two", "[P]\nKey=1\nKey=2\n", "Key", 2},
      {"last line without end", "x\n[P]\nKey=1", "Key", 3},
      {"empty value", "[P]\nKey=\n", "Key", 2},
      {"long line never a key", "[P]\nKey=" + s300 + "\n", "Key", -1},
      {"long line ends no section", "[P]\n[Q]" + s300 + "\nKey=1\n", "Key", 4},
      {"equals after lone cr", "[P]\nKey\r=1\n", "Key", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(Key(c.raw, "P", c.key), c.line) << c.name;
}

}  // namespace
