// The format reader: plain files, the three header versions, refused versions
// and damaged headers.
#include "fixtures.h"

#include <cstring>

namespace {

// Takes ints because an expression such as ver >> 8 would be a narrowing error in a braced list of
// uint8_t; the cast keeps the low 8 bits of each value.
std::vector<uint8_t> Bytes(std::initializer_list<int> l) {
  std::vector<uint8_t> v;
  for (int b : l) v.push_back((uint8_t)b);
  return v;
}
// With nul set the terminator goes in as well and counts towards the header's length: "README.TXT"
// adds 11 bytes.
void Append(std::vector<uint8_t>& v, const std::string& s, bool nul = true) {
  v.insert(v.end(), s.begin(), s.end());
  if (nul) v.push_back(0);
}

// The reader works on the globals hfSource and fMultiMember, so a test calls Read first, then
// Position while the source is still open, and closes it before the next Read.
class Header : public PackedTest {
 protected:
  // Leaves an accepted file open in hfSource, positioned where ReadHeader stopped.
  USHORT Read(const std::vector<uint8_t>& file) {
    WriteHost("H.PA_", file);
    ULONG ulAction = 0;
    EXPECT_EQ(DosOpen("C:\\H.PA_", &hfSource, &ulAction, 0, 0, OPEN_ACTION_OPEN_IF_EXISTS, 0x0120,
                      nullptr), NO_ERROR);
    fMultiMember = FALSE;
    // The 0xCC fill shows that a field found zero afterwards was set by ReadHeader and not merely
    // left alone.
    memset(&h, 0xCC, sizeof(h));
    return ReadHeader(&h, &usKind, &ulLen);
  }
  // A move by 0 from the current position changes nothing and reports where the source stands.
  ULONG Position() {
    ULONG ulPos = 0;
    EXPECT_EQ(DosSetFilePtr(hfSource, 0, FILE_CURRENT, &ulPos), NO_ERROR);
    return ulPos;
  }
  // A failed ASSERT returns from a test with the source still open; it is closed here, before the
  // base class tears down.
  void TearDown() override {
    if (hfSource) DosClose(hfSource);
    PackedTest::TearDown();
  }
  MEMBERHEADER h;
  USHORT usKind = 0;
  ULONG ulLen = 0;
};

TEST_F(Header, ShortOrUnsignedFilesArePlain) {
  std::vector<uint8_t> cases[] = {
      Bytes({0xA5, 0x96, 0xFE, 0xFF, 1, 2, 3, 4, 5}),  // 9 bytes, even with the signature
      Bytes({'H', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}),
      {},
  };
  for (const auto& file : cases) {
    ASSERT_EQ(Read(file), 0);
    EXPECT_EQ(usKind, KIND_PLAIN);
    EXPECT_EQ(h.next_file_offset, 0u);
    // The bytes read to look for a signature must be given back, so that a plain file is taken
    // from its first byte.
    EXPECT_EQ(Position(), 0u);
    DosClose(hfSource);
    // Without this reset TearDown would close the same handle a second time.
    hfSource = NULLHANDLE;
  }
  EXPECT_TRUE(messages.empty());
}

TEST_F(Header, Version11) {
  for (int ver : {0x0A0A, 0x0A14, 0x0A1E, 0x1400}) {
    std::vector<uint8_t> f = Bytes({0xA5, 0x96, ver & 0xFF, ver >> 8, 0x21, 0x5A, 0x2F, 0x6B, 0x01, 0});
    Append(f, "README.TXT");
    // 10 fixed bytes and 11 of name make 21; two zeros fill the 13-byte name field, so this header
    // has a fixed length of 23.
    f.resize(23, 0);
    // With bytes after the header, position 23 differs from the end of the file.
    f.insert(f.end(), {0x04, 0x20, 0x00});
    ASSERT_EQ(Read(f), 0);
    EXPECT_EQ(usKind, KIND_PACKED);
    EXPECT_EQ(ulLen, 23u);
    EXPECT_EQ(Position(), 23u);  // the data block
    EXPECT_EQ(h.ver, ver);
    // Fields are stored low byte first: 0x21, 0x5A reads as 0x5A21.
    EXPECT_EQ(h.date, 0x5A21);
    EXPECT_EQ(h.time, 0x6B2F);
    EXPECT_EQ(h.attribute, 1);
    EXPECT_EQ(h.ea_offset, 0u);
    EXPECT_EQ(h.next_file_offset, 0u);
    EXPECT_EQ(h.flags, 0);
    EXPECT_STREQ(h.file_name, "README.TXT");
    DosClose(hfSource);
    hfSource = NULLHANDLE;
  }
}

TEST_F(Header, Version13HeaderEndsAtTheNameNul) {
  std::vector<uint8_t> f = Bytes({0xA5, 0x96, 0xFF, 0xFF, 1, 2, 3, 4, 0x20, 0, 0x78, 0x56, 0x34, 0x12, 0x03});
  Append(f, "ABCDE");
  Append(f, "data that follows, not a name");
  ASSERT_EQ(Read(f), 0);
  EXPECT_EQ(usKind, KIND_PACKED);
  // 15 fixed bytes, five letters and the NUL.
  EXPECT_EQ(ulLen, 21u);
  EXPECT_EQ(Position(), 21u);
  EXPECT_EQ(h.ea_offset, 0x12345678u);
  EXPECT_EQ(h.flags, 3);  // the flag byte, widened
  EXPECT_EQ(h.next_file_offset, 0u);
  EXPECT_EQ(h.file_size, 0u);
  EXPECT_STREQ(h.file_name, "ABCDE");
  // Index 5 holds the NUL; index 6 would show the 'd' of "data" or the 0xCC fill if the rest of
  // the field were not cleared.
  EXPECT_EQ(h.file_name[6], 0);  // nothing of the data in the name field
}

TEST_F(Header, Version20MarksMultiMemberFiles) {
  std::vector<mkpacked::PackMember> m = {Member("DIR\\ONE.TXT", {1, 2, 3}), Member("TWO", {4})};
  for (size_t n : {1, 2}) {
    std::vector<uint8_t> image;
    std::string error;
    ASSERT_TRUE(mkpacked::BuildPackedFile(mkpacked::kVer20,
                                          std::vector<mkpacked::PackMember>(m.begin(), m.begin() + n),
                                          image, error));
    ASSERT_EQ(Read(image), 0);
    EXPECT_EQ(usKind, KIND_PACKED);
    EXPECT_STREQ(h.file_name, "DIR\\ONE.TXT");
    // filename_length counts the name's NUL, so the data block starts right at this sum.
    EXPECT_EQ(ulLen, (ULONG)PACK_HEAD_LEN + h.filename_length);
    EXPECT_EQ(Position(), ulLen);
    EXPECT_EQ(h.file_size, 3u);
    // A single member has no link onwards; with two, the first one's nonzero next_file_offset
    // marks the file as multi-member.
    EXPECT_EQ(fMultiMember, n == 2 ? TRUE : FALSE) << n;
    EXPECT_EQ(h.next_file_offset != 0, n == 2);
    DosClose(hfSource);
    hfSource = NULLHANDLE;
  }
}

TEST_F(Header, RefusedVersionAndDamagedHeadersAreReportedAndCloseTheSource) {
  // The 24 bytes that precede filename_length; the cases below append that field and a name.
  std::vector<uint8_t> v20 = Bytes({0xA5, 0x96, 0xFE, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                    0, 0, 0, 0, 0, 0, 0, 0});
  std::vector<uint8_t> longName = v20;
  longName.insert(longName.end(), {0x06, 0x01});  // filename_length 262
  // All 262 bytes are present, so a short read cannot be the cause of the refusal.
  longName.resize(longName.size() + 262, 'n');
  std::vector<uint8_t> cutName = v20;
  cutName.insert(cutName.end(), {0x08, 0x00, 'A', 'B'});
  std::vector<uint8_t> noNul = v20;
  // Unlike cutName, this name is as long as its length field says; just the terminator is lacking.
  noNul.insert(noNul.end(), {0x02, 0x00, 'A', 'B'});
  std::vector<uint8_t> v13 = Bytes({0xA5, 0x96, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  v13.resize(v13.size() + 300, 'x');  // no NUL within 260 bytes
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    USHORT msg;
  } cases[] = {
      {"version 0x0001", Bytes({0xA5, 0x96, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 1217},
      {"version 2.0 cut in its fixed part", Bytes({0xA5, 0x96, 0xFE, 0xFF, 0, 0, 0, 0, 0, 0, 0}), 23},
      {"filename_length above 260", longName, 23},
      {"name cut short", cutName, 23},
      {"name without NUL", noNul, 23},
      {"version 1.3 name without NUL", v13, 23},
  };
  for (const Case& c : cases) {
    // Messages pile up across cases, and the check below expects exactly one from this Read.
    messages.clear();
    exitLevel = 0;
    EXPECT_EQ(Read(c.file), c.msg) << c.what;
    ASSERT_EQ(messages.size(), 1u) << c.what;
    EXPECT_EQ(messages[0], std::make_pair(c.msg, (USHORT)LEVEL_FILE_FAILED)) << c.what;
    EXPECT_EQ(hfSource, NULLHANDLE) << c.what;  // closed
  }
}

// The walk from member to member: every link must lead forward to a header.
TEST_F(PackedTest, WalkFollowsLinksThatLeadOnToAHeader) {
  std::vector<uint8_t> image;
  std::string error;
  ASSERT_TRUE(mkpacked::BuildPackedFile(
      mkpacked::kVer20, {Member("A", {1, 2, 3}), Member("B", {4, 5}), Member("C", {6})}, image,
      error));
  // Bytes 20 to 23 of A's header are its next_file_offset, low byte first, which is where B's
  // header starts.
  ULONG ulB = image[20] | image[21] << 8 | image[22] << 16 | (ULONG)image[23] << 24;
  struct Case {
    const char* what;
    ULONG ulLinkOfB;  // 0: as packed
    int cStopAfter;   // members the callback takes before it stops the walk (0: all)
    APIRET rc;
    std::vector<std::string> names;
  } cases[] = {
      {"as packed", 0, 0, NO_ERROR, {"A", "B", "C"}},
      {"stopped by the callback", 0, 1, NO_ERROR, {"A"}},
      {"a link back to its own header", ulB, 0, ERROR_CRC, {"A", "B"}},
      {"a link into the data", ulB + 30, 0, ERROR_CRC, {"A", "B"}},
      {"a link beyond the end", (ULONG)image.size() + 100, 0, ERROR_CRC, {"A", "B"}},
  };
  // In the damaged cases B itself is intact and still reaches the callback; the walk fails on the
  // link out of B, so C is not seen. A link to B's own header does lead to a header, but not
  // forward, and is refused too.
  for (const Case& c : cases) {
    std::vector<uint8_t> file = image;
    // Overwrites B's next_file_offset, 20 bytes into its header, in a fresh copy of the image.
    if (c.ulLinkOfB)
      for (int i = 0; i < 4; i++) file[ulB + 20 + i] = (uint8_t)(c.ulLinkOfB >> (8 * i));
    WriteHost("W.PA_", file);
    ULONG ulAction = 0;
    ASSERT_EQ(DosOpen("C:\\W.PA_", &hfSource, &ulAction, 0, 0, OPEN_ACTION_OPEN_IF_EXISTS, 0x0120,
                      nullptr), NO_ERROR);
    // The callback is a plain function pointer and can capture nothing, so its state travels
    // through pvCaller.
    struct Seen {
      std::vector<std::string> names;
      int cStopAfter;
    } seen = {{}, c.cStopAfter};
    MEMBERWALK w;
    memset(&w, 0, sizeof w);
    w.hfSource = hfSource;
    w.pvCaller = &seen;
    w.pfnMember = [](MEMBERWALK* pw) -> BOOL {
      Seen* ps = (Seen*)pw->pvCaller;
      // The first member is reached without a link, each later one through the link of the member
      // before it.
      EXPECT_EQ(pw->fLinked, !ps->names.empty());
      ps->names.push_back(pw->header.file_name);
      // Bounded, so that a walk that went round in circles fails rather than hangs.
      return (int)ps->names.size() != ps->cStopAfter && ps->names.size() < 10;
    };
    // A stop asked for by the callback is no error: with cStopAfter 1 it returns FALSE after A and
    // the walk gives NO_ERROR. With 0 the count never matches, as at least one name has been added
    // by then.
    EXPECT_EQ(WalkMembers(&w), c.rc) << c.what;
    EXPECT_EQ(seen.names, c.names) << c.what;
    DosClose(hfSource);
    hfSource = NULLHANDLE;
  }
}

}  // namespace
