// Extended attributes: 32-bit and 16-bit list forms, the critical flag, list
// validation, deletion by empty value, enumeration, and file systems without
// extended attributes.
#include <sys/mount.h>
#include <sys/xattr.h>

#include <cstring>
#include <vector>

#include "tests/ea_lists.h"
#include "tests/files_fixture.h"

namespace {

// A FEALIST (16-bit form, entries back to back).
std::vector<BYTE> FeaList(const std::vector<Ea>& eas) {
  // The first four bytes are held back for cbList, which counts itself and can only be filled in
  // once every entry is in place.
  std::vector<BYTE> out(4);
  for (const auto& e : eas) {
    out.push_back(e.flags);
    // The name's length goes in one byte and the value's in two, low byte first, so names up to
    // 255 and values up to 65535 bytes can be described. The name's length leaves out the NUL that
    // follows it.
    out.push_back(static_cast<BYTE>(e.name.size()));
    USHORT cb = static_cast<USHORT>(e.value.size());
    out.push_back(static_cast<BYTE>(cb));
    out.push_back(static_cast<BYTE>(cb >> 8));
    out.insert(out.end(), e.name.begin(), e.name.end());
    out.push_back(0);
    out.insert(out.end(), e.value.begin(), e.value.end());
  }
  ULONG total = static_cast<ULONG>(out.size());
  std::memcpy(out.data(), &total, 4);
  return out;
}

// Parses a FEALIST back.
std::vector<Ea> ParseFeaList(const BYTE* p) {
  // The list's own length field bounds the walk, so p must point at a complete list whose cbList
  // matches its entries; a cbList of 4 gives no entries.
  ULONG cb;
  std::memcpy(&cb, p, 4);
  std::vector<Ea> out;
  ULONG off = 4;
  while (off < cb) {
    Ea e;
    e.flags = p[off];
    BYTE cbName = p[off + 1];
    USHORT cbValue;
    std::memcpy(&cbValue, p + off + 2, 2);
    e.name.assign(reinterpret_cast<const char*>(p + off + 4), cbName);
    e.value.assign(reinterpret_cast<const char*>(p + off + 5 + cbName), cbValue);
    out.push_back(e);
    // The 5 is the four header bytes plus the NUL after the name: "ALPHA" with "first" takes 5 + 5
    // + 5 = 15 bytes.
    off += 5u + cbName + cbValue;
  }
  return out;
}

// Support depends on the file system under the path, so it is tried for real on an existing file,
// and the probe is taken off again to leave the file without attributes.
bool HostHasUserXattrs(const std::string& path) {
  if (setxattr(path.c_str(), "user.probe", "1", 1, 0) != 0) return false;
  removexattr(path.c_str(), "user.probe");
  return true;
}

}  // namespace

// Tests on f.dat, which starts each test with the contents "data" and no extended attributes.
class Eas : public TempDrives {
 protected:
  void SetUp() override {
    TempDrives::SetUp();
    WriteHost("f.dat", "data");
    // Skipping in SetUp keeps the test body from running at all; in a helper called by the body it
    // would only leave the helper.
    if (!HostHasUserXattrs(Host("f.dat"))) GTEST_SKIP() << "no user xattrs on /tmp";
  }
  // The list is taken by value because EAOP2 wants a pointer to writable memory, and so callers
  // can pass a temporary. The offset of the error is handed out whatever the return code is.
  APIRET Set(const char* path, std::vector<BYTE> list, ULONG* oError = nullptr) {
    EAOP2 op{nullptr, reinterpret_cast<PFEA2LIST>(list.data()), 0};
    APIRET rc = DosSetPathInfo(path, FIL_QUERYEASIZE, &op, sizeof op, 0);
    if (oError) *oError = op.oError;
    return rc;
  }
  std::vector<Ea> AllEas16(const char* path) {
    std::vector<BYTE> buf(65536);
    ULONG cb = static_cast<ULONG>(buf.size());
    // On the way in, cbList tells the call how much room there is; on the way out it is the length
    // of the list, which ParseFeaList goes by.
    std::memcpy(buf.data(), &cb, 4);
    EAOP op{nullptr, reinterpret_cast<PFEALIST>(buf.data()), 0};
    EXPECT_EQ(DosQPathInfo(path, FIL_QUERYALLEAS16, reinterpret_cast<PBYTE>(&op), sizeof op, 0),
              NO_ERROR);
    return ParseFeaList(buf.data());
  }
};

TEST_F(Eas, HostNamesValuesAndCriticalFlagRoundTrip) {
  // The length is given because the third byte is a NUL, at which a plain literal would end after
  // two bytes.
  std::string binary("\xFD\xFF\x00\x07", 4);
  ASSERT_EQ(Set("C:\\F.DAT", Fea2List({{0, ".TYPE", binary}, {FEA_NEEDEA, "CRIT", "must"}})),
            NO_ERROR);
  // The host sees user.NAME with the bytes unchanged.
  char v[16];
  // Two dots: the host's "user." prefix, then the attribute's own name, which begins with one.
  ASSERT_EQ(getxattr(Host("f.dat").c_str(), "user..TYPE", v, sizeof v), 4);
  EXPECT_EQ(std::string(v, 4), binary);
  ASSERT_EQ(DosSetFileMode("C:\\f.dat", FILE_HIDDEN | FILE_SYSTEM, 0), NO_ERROR);
  auto eas = AllEas16("C:\\f.dat");
  ASSERT_EQ(eas.size(), 2u);  // the layer's own attributes are not listed
  EXPECT_EQ(eas[0].name, ".TYPE");
  EXPECT_EQ(eas[0].flags, 0);
  EXPECT_EQ(eas[0].value, binary);
  EXPECT_EQ(eas[1].name, "CRIT");
  EXPECT_EQ(eas[1].flags, FEA_NEEDEA);
  EXPECT_EQ(eas[1].value, "must");
  // Level 2 sizes: 16-bit FEALIST form and 32-bit FEA2LIST form.
  FILESTATUS2 fs2;
  ASSERT_EQ(DosQPathInfo("C:\\f.dat", FIL_QUERYEASIZE16, reinterpret_cast<PBYTE>(&fs2), sizeof fs2, 0),
            NO_ERROR);
  // Each entry is four header bytes, name, NUL and value: 4 + 14 + 13 = 31. The unary plus hands
  // EXPECT_EQ a copy of the member, not a reference into the structure.
  EXPECT_EQ(+fs2.cbList, 4u + (5 + 5 + 4) + (5 + 4 + 4));
  FILESTATUS4 fs4;
  ASSERT_EQ(DosQueryPathInfo("C:\\f.dat", FIL_QUERYEASIZE, &fs4, sizeof fs4), NO_ERROR);
  // A 32-bit entry has a further four bytes for the offset of the next one and is padded to a
  // multiple of four: .TYPE takes 8 + 5 + 1 + 4 = 18, CRIT 8 + 4 + 1 + 4 = 17, and both round up
  // to 20.
  EXPECT_EQ(+fs4.cbList, 4u + 20 + 20);
  // Clearing the flag by setting the value again without it.
  ASSERT_EQ(Set("C:\\f.dat", Fea2List({{0, "CRIT", "must"}})), NO_ERROR);
  // Index 1 is still CRIT: setting one attribute leaves the others, here .TYPE, in place.
  EXPECT_EQ(AllEas16("C:\\f.dat")[1].flags, 0);
}

TEST_F(Eas, EmptyValueDeletesAndNoListMeansSizeFour) {
  ASSERT_EQ(Set("C:\\f.dat", Fea2List({{FEA_NEEDEA, "A", "1"}, {0, "B", "2"}})), NO_ERROR);
  ASSERT_EQ(Set("C:\\f.dat", Fea2List({{0, "a", ""}, {0, "B", ""}})), NO_ERROR);  // any case
  EXPECT_TRUE(AllEas16("C:\\f.dat").empty());
  char v[64];
  // With the last flagged attribute gone, the host attribute that records the critical flags must
  // be gone too, not left behind empty.
  EXPECT_LT(getxattr(Host("f.dat").c_str(), "user.os2:critical", v, sizeof v), 0);
  FILESTATUS2 fs2;
  ASSERT_EQ(DosQPathInfo("C:\\f.dat", FIL_QUERYEASIZE16, reinterpret_cast<PBYTE>(&fs2), sizeof fs2, 0),
            NO_ERROR);
  // An empty list still counts its own four-byte length field.
  EXPECT_EQ(+fs2.cbList, 4u);
  // Deleting what is not there is not an error (the unpacker's probe does it).
  EXPECT_EQ(Set("C:\\f.dat", Fea2List({{0, "@", ""}})), NO_ERROR);
}

TEST_F(Eas, InconsistentListsChangeNothing) {
  // Two entries, so that damage at the end of the list comes after a valid one: if entries were
  // stored while the list was still being checked, KEEP would show up on the file.
  auto good = Fea2List({{0, "KEEP", "x"}, {0, "SECOND", "y"}});
  struct {
    const char* what;
    std::vector<BYTE> list;
    APIRET rc;
  } cases[] = {
      {"cbList beyond the entries", good, ERROR_EA_LIST_INCONSISTENT},
      {"cbList too short", good, ERROR_EA_LIST_INCONSISTENT},
      {"empty name", Fea2List({{0, "", "v"}}), ERROR_INVALID_EA_NAME},
      {"name with colon", Fea2List({{0, "os2:attr", "v"}}), ERROR_INVALID_EA_NAME},
      {"unknown flag", Fea2List({{0x01, "N", "v"}}), ERROR_EA_LIST_INCONSISTENT},
      {"name not terminated", Fea2List({{0, "NAME", "v"}}), ERROR_EA_LIST_INCONSISTENT},
  };
  // The list now claims 40 zero bytes past its last entry.
  ULONG grown = static_cast<ULONG>(good.size() + 40);
  cases[0].list.resize(grown);
  std::memcpy(cases[0].list.data(), &grown, 4);
  // Only the length field shrinks, the buffer does not, so the list ends three bytes short of the
  // end of SECOND.
  ULONG shrunk = static_cast<ULONG>(good.size() - 3);
  std::memcpy(cases[1].list.data(), &shrunk, 4);
  // Offset 16: cbList (4), the entry's header (8) and the four letters of the name.
  cases[5].list[4 + 8 + 4] = 'X';  // overwrite the NUL after "NAME"
  for (auto& c : cases) {
    ULONG oError = 0;
    EXPECT_EQ(Set("C:\\f.dat", c.list, &oError), c.rc) << c.what;
    // Looked at after each case, since all of them share f.dat and a leftover would otherwise be
    // blamed on a later one.
    EXPECT_TRUE(AllEas16("C:\\f.dat").empty()) << c.what;
  }
}

TEST_F(Eas, FamilyFormsQueryByNameAndEnumerate) {
  HFILE hf;
  ASSERT_EQ(OpenExisting("C:\\f.dat", &hf, OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYNONE), NO_ERROR);
  auto list = FeaList({{0, "ALPHA", "first"}, {FEA_NEEDEA, "BETA", "second value"}});
  EAOP op{nullptr, reinterpret_cast<PFEALIST>(list.data()), 0};
  ASSERT_EQ(DosSetFileInfo(hf, FIL_QUERYEASIZE16, &op, sizeof op), NO_ERROR);

  // Enumerate one entry at a time, as the unpacker copies attributes.
  std::vector<std::string> names;
  // Entries are numbered from 1, and the loop has no bound of its own: it ends when the call
  // answers a count of 0. The count is both request and answer, so it is set to 1 again on each
  // turn.
  for (ULONG entry = 1;; ++entry) {
    BYTE buf[300];
    ULONG count = 1;
    ASSERT_EQ(DosEnumAttribute(ENUMEA_REFTYPE_FHANDLE, &hf, entry, buf, sizeof buf, &count,
                               ENUMEA_LEVEL_NO_VALUE),
              NO_ERROR);
    if (count == 0) break;
    auto* d = reinterpret_cast<PDENA1>(buf);
    names.push_back(std::string(d->szName, d->cbName));
    if (names.back() == "BETA") {
      // The value's size is reported although this level leaves out the value itself; "second
      // value" has 12 characters.
      EXPECT_EQ(+d->cbValue, 12);
    }
  }
  EXPECT_EQ(names, (std::vector<std::string>{"ALPHA", "BETA"}));

  // Level 3: one name in a GEALIST (length = name + 6), answer in a FEALIST.
  BYTE gea[16];
  ULONG cbGea = 4 + 6;
  std::memcpy(gea, &cbGea, 4);
  gea[4] = 4;
  // Five bytes, the NUL included. The name is asked for in lower case, and the answer below spells
  // it BETA, as stored.
  std::memcpy(gea + 5, "beta", 5);
  // Exactly the room the answer needs: cbList, header, "BETA" with its NUL, and the value, 25
  // bytes in all.
  std::vector<BYTE> fea(4 + 4 + 5 + 12);
  ULONG cbFea = static_cast<ULONG>(fea.size());
  std::memcpy(fea.data(), &cbFea, 4);
  EAOP q{reinterpret_cast<PGEALIST>(gea), reinterpret_cast<PFEALIST>(fea.data()), 0};
  ASSERT_EQ(DosQFileInfo(hf, FIL_QUERYEASFROMLIST16, &q, sizeof q), NO_ERROR);
  auto got = ParseFeaList(fea.data());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].name, "BETA");
  EXPECT_EQ(got[0].flags, FEA_NEEDEA);
  EXPECT_EQ(got[0].value, "second value");
  // A buffer one byte short overflows.
  cbFea -= 1;
  // The field has to be written again because it states the room before each call; now it says 24.
  std::memcpy(fea.data(), &cbFea, 4);
  EXPECT_EQ(DosQFileInfo(hf, FIL_QUERYEASFROMLIST16, &q, sizeof q), (APIRET16)ERROR_BUFFER_OVERFLOW);
  DosClose(hf);
}

TEST_F(Eas, OpenWithListSetsThemAtCreation) {
  auto list = FeaList({{FEA_NEEDEA, ".LONGNAME", "A long name"}});
  EAOP op{nullptr, reinterpret_cast<PFEALIST>(list.data()), 0};
  HFILE hf;
  USHORT action = 0;
  ASSERT_EQ(DosOpen2("C:\\made.dat", &hf, &action, 0, FILE_NORMAL,
                     OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_REPLACE_IF_EXISTS, 0x0011, &op, 0),
            NO_ERROR);
  EXPECT_EQ(action, FILE_CREATED);
  DosClose(hf);
  auto eas = AllEas16("C:\\made.dat");
  ASSERT_EQ(eas.size(), 1u);
  EXPECT_EQ(eas[0].flags, FEA_NEEDEA);
  EXPECT_EQ(eas[0].value, "A long name");
}

TEST_F(Eas, FileSystemWithoutUserAttributesAnswers282) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a ramfs needs root";
  mkdir(Host("ram").c_str(), 0777);
  if (mount("none", Host("ram").c_str(), "ramfs", 0, nullptr) != 0)
    GTEST_SKIP() << "cannot mount a ramfs here";
  // The ramfs becomes a drive of its own, so the same calls can be compared with those on C:.
  Map("C:=" + root_ + ";R:=" + Host("ram"));
  // The unpacker's probe: one entry "@" with an empty value.
  auto probe = FeaList({{0, "@", ""}});
  // cbList 4, header 4, "@" and its NUL: the value adds nothing.
  ASSERT_EQ(probe.size(), 10u);
  EAOP op{nullptr, reinterpret_cast<PFEALIST>(probe.data()), 0};
  HFILE hf;
  USHORT action;
  // On C: deleting an attribute that is not there succeeds; here even that list is refused, which
  // is how a program can find out about the file system.
  EXPECT_EQ(DosOpen2("R:\\probe.dat", &hf, &action, 0, FILE_NORMAL,
                     OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_REPLACE_IF_EXISTS, 0x0011, &op, 0),
            (APIRET16)ERROR_EAS_NOT_SUPPORTED);
  EXPECT_FALSE(HostExists("ram/probe.dat"));  // not left created
  // A file that is there already keeps its contents.
  WriteHost("ram/probe.dat", "kept");
  // The open would replace the file, so the refusal has to come before the contents are cut.
  EXPECT_EQ(DosOpen2("R:\\probe.dat", &hf, &action, 0, FILE_NORMAL,
                     OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_REPLACE_IF_EXISTS, 0x0011, &op, 0),
            (APIRET16)ERROR_EAS_NOT_SUPPORTED);
  EXPECT_EQ(ReadHost("ram/probe.dat"), "kept");
  // Without a list the file is made; setting attributes later answers 282,
  // and queries report an empty list.
  ASSERT_EQ(CreateFile("R:\\plain.dat", &hf, FILE_HIDDEN), NO_ERROR);
  auto list = Fea2List({{0, "X", "1"}});
  EAOP2 op2{nullptr, reinterpret_cast<PFEA2LIST>(list.data()), 0};
  EXPECT_EQ(DosSetFileInfo(hf, FIL_QUERYEASIZE, &op2, sizeof op2), (APIRET)ERROR_EAS_NOT_SUPPORTED);
  FILESTATUS4 fs4;
  EXPECT_EQ(DosQueryFileInfo(hf, FIL_QUERYEASIZE, &fs4, sizeof fs4), NO_ERROR);
  EXPECT_EQ(+fs4.cbList, 4u);
  DosClose(hf);
  umount(Host("ram").c_str());
}

TEST_F(Eas, ReplacedFileLosesTheOldAttributes) {
  // Through either open call, with or without a list of its own: a replaced
  // file has exactly the EAs given with the open, and no old flag survives.
  enum Call { kOpen, kOpen2 };
  struct {
    Call call;
    bool withList;
  } cases[] = {{kOpen2, true}, {kOpen2, false}, {kOpen, true}, {kOpen, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.call == kOpen ? "DosOpen" : "DosOpen2")
                                    << (c.withList ? " with a list" : " without a list"));
    // OLD shows whether names missing from the new list disappear. NEW is flagged here and given
    // without the flag later, so a flag kept by name would be noticed.
    ASSERT_EQ(Set("C:\\f.dat", Fea2List({{FEA_NEEDEA, "OLD", "stale"}, {FEA_NEEDEA, "NEW", "x"}})),
              NO_ERROR);
    ASSERT_EQ(DosSetFileMode("C:\\f.dat", FILE_HIDDEN, 0), NO_ERROR);
    HFILE hf;
    ULONG action = 0;
    // The two calls differ in their types: DosOpen2 takes a 16-bit list and a USHORT action,
    // DosOpen a 32-bit list and a ULONG, hence the copy into the common variable.
    if (c.call == kOpen2) {
      auto list = FeaList({{0, "NEW", "fresh"}});
      EAOP op{nullptr, reinterpret_cast<PFEALIST>(list.data()), 0};
      USHORT action16 = 0;
      ASSERT_EQ(DosOpen2("C:\\f.dat", &hf, &action16, 0, FILE_NORMAL,
                         OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_REPLACE_IF_EXISTS, 0x0011,
                         c.withList ? &op : nullptr, 0),
                NO_ERROR);
      action = action16;
    } else {
      auto list = Fea2List({{0, "NEW", "fresh"}});
      EAOP2 op{nullptr, reinterpret_cast<PFEA2LIST>(list.data()), 0};
      ASSERT_EQ(DosOpen("C:\\f.dat", &hf, &action, 0, FILE_NORMAL,
                        OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_REPLACE_IF_EXISTS, 0x0011,
                        c.withList ? &op : nullptr),
                NO_ERROR);
    }
    EXPECT_EQ(action, (ULONG)FILE_TRUNCATED);
    DosClose(hf);
    auto eas = AllEas16("C:\\f.dat");
    if (c.withList) {
      ASSERT_EQ(eas.size(), 1u);
      EXPECT_EQ(eas[0].name, "NEW");
      EXPECT_EQ(eas[0].value, "fresh");
      EXPECT_EQ(eas[0].flags, 0);
    } else {
      EXPECT_TRUE(eas.empty());
    }
    // Starts with all bits set, so that a call which stored nothing could not pass for
    // FILE_NORMAL. The hidden attribute set above must be gone with the old file.
    USHORT attr = 0xFFFF;
    ASSERT_EQ(DosQFileMode("C:\\f.dat", &attr, 0), NO_ERROR);
    EXPECT_EQ(attr, FILE_NORMAL);
  }
}

TEST_F(Eas, ReplaceWithABadListLeavesTheFileAsItWas) {
  ASSERT_EQ(Set("C:\\f.dat", Fea2List({{0, "OLD", "stale"}})), NO_ERROR);
  // The colon makes the name invalid. As the open asks for replacement, the list must be checked
  // before the file is touched: both the contents and OLD have to survive.
  auto bad = FeaList({{0, "A:B", "v"}});
  EAOP op{nullptr, reinterpret_cast<PFEALIST>(bad.data()), 0};
  HFILE hf;
  USHORT action = 0;
  EXPECT_EQ(DosOpen2("C:\\f.dat", &hf, &action, 0, FILE_NORMAL,
                     OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_REPLACE_IF_EXISTS, 0x0011, &op, 0),
            (APIRET16)ERROR_INVALID_EA_NAME);
  EXPECT_EQ(ReadHost("f.dat"), "data");
  auto eas = AllEas16("C:\\f.dat");
  ASSERT_EQ(eas.size(), 1u);
  EXPECT_EQ(eas[0].name, "OLD");
}
