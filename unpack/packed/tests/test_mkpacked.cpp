// The packer as a program: host files with their dates, attributes and
// extended attributes go in, the same come out of the decoder.
#include "fixtures.h"
#include "inputs.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// The encoder's behaviour written the plain way, as a model for its output:
// a (parent, byte) table of every pair, the recycling list linked both ways,
// and the head refused at each lookup.
std::vector<uint8_t> ModelEncode(const std::vector<uint8_t>& in) {
  constexpr unsigned kFirst = 257, kMax = 4095;
  std::vector<uint16_t> child(4096 * 256), parent(4096), children(4096), prev(4096), next(4096);
  std::vector<uint8_t> byte(4096), live(4096), out;
  unsigned lastCode = kFirst - 1, head = 0, tail = 0;
  for (unsigned c = 1; c < kFirst; c++) children[c] = 1;
  bool fHeld = false;
  unsigned held = 0;
  auto put = [&](unsigned c) {
    if (fHeld) {
      out.push_back((uint8_t)(held >> 4));
      out.push_back((uint8_t)(((held & 0xF) << 4) | (c >> 8)));
      out.push_back((uint8_t)c);
    }
    held = c;
    fHeld = !fHeld;
  };
  auto unlink = [&](unsigned e) {
    if (prev[e]) next[prev[e]] = next[e]; else head = next[e];
    if (next[e]) prev[next[e]] = prev[e]; else tail = prev[e];
  };
  auto append = [&](unsigned e) {
    prev[e] = static_cast<uint16_t>(tail);
    next[e] = 0;
    if (tail) next[tail] = static_cast<uint16_t>(e); else head = e;
    tail = e;
  };
  auto emit = [&](unsigned c, int k) {
    put(c);
    unsigned slot;
    if (lastCode < kMax) {
      slot = ++lastCode;
    } else {
      slot = head;
      unlink(slot);
      if (live[slot]) child[parent[slot] * 256 + byte[slot]] = 0;
      if (--children[parent[slot]] == 0 && parent[slot] >= kFirst) append(parent[slot]);
    }
    if (children[c] == 0) unlink(c);
    children[c]++;
    append(slot);
    parent[slot] = (uint16_t)c;
    children[slot] = 0;
    live[slot] = k >= 0;
    if (k >= 0) {
      byte[slot] = (uint8_t)k;
      child[c * 256 + (unsigned)k] = (uint16_t)slot;
    }
  };
  if (!in.empty()) {
    unsigned w = in[0] + 1u;
    for (size_t i = 1; i < in.size(); i++) {
      unsigned m = child[w * 256 + in[i]];
      if (m && !(lastCode == kMax && m == head)) {
        w = m;
        continue;
      }
      emit(w, in[i]);
      w = in[i] + 1u;
    }
    emit(w, -1);
  }
  put(0);
  if (fHeld) {
    out.push_back((uint8_t)(held >> 4));
    out.push_back((uint8_t)((held & 0xF) << 4));
  }
  return out;
}

// Data that fills the dictionary and recycles it over and over: text, runs,
// noise and long repeats.
std::vector<uint8_t> RecyclingData(size_t cb, uint32_t seed) {
  std::vector<uint8_t> v = MixedData(cb, seed);
  for (size_t i = cb / 3; i + 5000 < cb && i < cb / 3 + 200000; i += 5000)
    memcpy(&v[i], &v[cb / 7], 5000);
  return v;
}

class Mkpacked : public PackedTest {
 protected:
  int Run(const std::string& args) {
    std::string cmd = "cd '" + root + "' && " OS2_BIN_DIR "/MKPACKED " + args + " 2>/dev/null";
    return system(cmd.c_str());
  }
  FILESTATUS3 Status(const std::string& platformPath) {
    FILESTATUS3 fs;
    memset(&fs, 0, sizeof(fs));
    EXPECT_EQ(DosQueryPathInfo(platformPath.c_str(), FIL_STANDARD, &fs, sizeof(fs)), NO_ERROR)
        << platformPath;
    return fs;
  }
  void SetTime(const std::string& rel, time_t t) {
    struct timeval tv[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(utimes(HostPath(rel).c_str(), tv), 0);
  }
  std::string Ea(const std::string& rel, const std::string& name) {
    char buf[4096];
    ssize_t n = getxattr(HostPath(rel).c_str(), name.c_str(), buf, sizeof(buf));
    return n < 0 ? "<none>" : std::string(buf, (size_t)n);
  }
};

TEST_F(Mkpacked, EveryInputComesBackWithItsStampsAttributesAndEas) {
  bool fEas = HostKeepsEas();
  mkdir(HostPath("SUB").c_str(), 0755);
  WriteHost("A.TXT", MixedData(123457, 1));
  WriteHost("SUB/B.BIN", MixedData(400000, 2));
  WriteHost("C.EA", MixedData(999, 3));
  WriteHost("D.NUL", {});
  SetTime("A.TXT", 1700000000);
  SetTime("SUB/B.BIN", 946684798);  // 1999-12-31 23:59:58 UTC
  SetTime("C.EA", 1234567890);
  SetTime("D.NUL", 1600000001);      // odd second: FAT keeps two-second steps
  if (fEas) {
    unsigned char attr = 0x22;  // hidden, archived: the layer's own attribute
    ASSERT_EQ(setxattr(HostPath("SUB/B.BIN").c_str(), "user.os2:attr", &attr, 1, 0), 0);
    ASSERT_EQ(setxattr(HostPath("C.EA").c_str(), "user.KEY", "value", 5, 0), 0);
    ASSERT_EQ(setxattr(HostPath("C.EA").c_str(), "user.CRIT", "c", 1, 0), 0);
    ASSERT_EQ(setxattr(HostPath("C.EA").c_str(), "user.os2:critical", "CRIT", 5, 0), 0);
    ASSERT_EQ(setxattr(HostPath("D.NUL").c_str(), "user.ONLY", "x", 1, 0), 0);
    eaSupport = EA_SUPPORTED;
  }
  chmod(HostPath("SUB/B.BIN").c_str(), 0444);
  ASSERT_EQ(Run("X.PA_ A.TXT SUB/B.BIN C.EA D.NUL"), 0);
  UnpackFile("X.PA_");
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(cFilesUnpacked, 4);
  struct {
    const char* in;
    const char* out;
  } files[] = {{"A.TXT", "A.TXT"}, {"SUB\\B.BIN", "B.BIN"}, {"C.EA", "C.EA"}, {"D.NUL", "D.NUL"}};
  for (const auto& f : files) {
    std::string in = f.in, hostIn = in;
    for (char& ch : hostIn)
      if (ch == '\\') ch = '/';
    EXPECT_TRUE(ReadHost(hostIn) == ReadHost(std::string("OUT/") + f.out)) << f.in;
    FILESTATUS3 a = Status("C:\\" + in), b = Status(std::string("C:\\OUT\\") + f.out);
    EXPECT_EQ(memcmp(&a.fdateLastWrite, &b.fdateLastWrite, 2), 0) << f.in;
    EXPECT_EQ(memcmp(&a.ftimeLastWrite, &b.ftimeLastWrite, 2), 0) << f.in;
    EXPECT_EQ(a.attrFile, b.attrFile) << f.in;
  }
  EXPECT_EQ(Status("C:\\OUT\\B.BIN").attrFile & FILE_READONLY, (ULONG)FILE_READONLY);
  if (fEas) {
    EXPECT_EQ(Status("C:\\OUT\\B.BIN").attrFile, (ULONG)(0x22 | FILE_READONLY));
    EXPECT_EQ(Ea("OUT/C.EA", "user.KEY"), "value");
    EXPECT_EQ(Ea("OUT/C.EA", "user.CRIT"), "c");
    EXPECT_NE(Ea("OUT/C.EA", "user.os2:critical").find("CRIT"), std::string::npos);
    EXPECT_EQ(Ea("OUT/D.NUL", "user.ONLY"), "x");
    EXPECT_EQ(Ea("OUT/A.TXT", "user.os2:critical"), "<none>");
  }
}

TEST_F(Mkpacked, OlderVersionsAndRefusedCommandLines) {
  WriteHost("A.TXT", MixedData(5000, 4));
  WriteHost("LONGNAME.TEXT", MixedData(10, 5));
  ASSERT_EQ(Run("-v 1.1 V11.PA_ A.TXT"), 0);
  std::vector<uint8_t> v11 = ReadHost("V11.PA_");
  ASSERT_GE(v11.size(), 23u);
  EXPECT_EQ(v11[2] | (v11[3] << 8), 0x0A14);
  UnpackFile("V11.PA_");
  EXPECT_TRUE(ReadHost("OUT/A.TXT") == ReadHost("A.TXT"));
  ASSERT_EQ(Run("-v 1.3 V13.PA_ A.TXT"), 0);
  EXPECT_EQ(ReadHost("V13.PA_")[2], 0xFF);
  UnpackFile("V13.PA_");
  EXPECT_TRUE(ReadHost("OUT/A.TXT") == ReadHost("A.TXT"));

  EXPECT_NE(Run("-v 1.1 BAD.PA_ A.TXT A.TXT"), 0);    // one member only
  EXPECT_NE(Run("-v 1.1 BAD.PA_ LONGNAME.TEXT"), 0);  // not an 8.3 name
  EXPECT_NE(Run("-v 3.0 BAD.PA_ A.TXT"), 0);
  EXPECT_NE(Run("BAD.PA_ MISSING"), 0);
  EXPECT_NE(Run("BAD.PA_"), 0);
  EXPECT_TRUE(messages.empty());
}

// What a stored name keeps of a host path, and what the note says went.
TEST(MkpackedNames, StoredNamesStayBelowTheTarget) {
  struct {
    const char* path;
    const char* name;
    const char* note;  // after "removing leading "
  } cases[] = {
      {"a.txt", "a.txt", ""},
      {"sub/dir/b.txt", "sub\\dir\\b.txt", ""},
      {"./a.txt", ".\\a.txt", ""},
      {"...x/..y", "...x\\..y", ""},
      {"/abs/dir/a.txt", "abs\\dir\\a.txt", "'/'"},
      {"//x", "x", "'/'"},
      {"../u/b.txt", "u\\b.txt", "'..'"},
      {"a/../b/../../c", "c", "'..'"},
      {"a/..", "", "'..'"},
      {"C:", "", "'C:'"},
      {"d:x", "x", "'d:'"},
      {"C:/../x", "x", "'C:', '/' and '..'"},
      {"/..//x/y", "x\\y", "'/' and '..'"},
  };
  for (const auto& c : cases) {
    mkpacked::Stripped stripped;
    EXPECT_EQ(mkpacked::StoredName(c.path, stripped), c.name) << c.path;
    std::string note = mkpacked::StrippedNote(stripped);
    EXPECT_EQ(note, *c.note ? std::string("removing leading ") + c.note + " from member names" : "")
        << c.path;
  }
  // One note for a run: the first drive seen, and each kind once.
  mkpacked::Stripped stripped;
  for (const char* path : {"/a", "E:b", "../c", "/d", "F:e"}) mkpacked::StoredName(path, stripped);
  EXPECT_EQ(mkpacked::StrippedNote(stripped), "removing leading 'E:', '/' and '..' from member names");
}

// Every way the encoder is fed gives the model's codes: whole blocks, and
// pieces of every size, of data that fills and recycles the dictionary.
TEST(MkpackedEncoder, CodesAreTheModelsWhateverThePieces) {
  struct {
    size_t cb;
    uint32_t seed;
  } cases[] = {{0, 1}, {1, 2}, {2, 3}, {4095, 4}, {70000, 5}, {900000, 6}};
  mkpacked::BlockEncoder* enc = mkpacked::NewBlockEncoder();
  for (const auto& c : cases) {
    std::vector<uint8_t> in = RecyclingData(c.cb, c.seed);
    std::vector<uint8_t> model = ModelEncode(in);
    std::vector<uint8_t> whole;
    mkpacked::EncodeBlock(in.data(), in.size(), whole);
    EXPECT_TRUE(whole == model) << c.cb;
    for (size_t piece : {1ul, 7ul, 4096ul, 131071ul}) {
      std::vector<uint8_t> out(mkpacked::EncodeRoom(in.size()) + mkpacked::kEndRoom);
      uint8_t* p = out.data();
      mkpacked::BeginBlock(enc);
      for (size_t at = 0; at < in.size(); at += piece)
        p = mkpacked::EncodeMore(enc, in.data() + at, std::min(piece, in.size() - at), p);
      p = mkpacked::EndBlock(enc, p);
      out.resize((size_t)(p - out.data()));
      EXPECT_TRUE(out == model) << c.cb << " in pieces of " << piece;
    }
  }
  mkpacked::FreeBlockEncoder(enc);
}

// The file MKPACKED writes as it reads (in pieces, members encoded side by
// side, header fields filled in after their blocks) is the image the packer
// builds in memory, and unpacks to the inputs. The sizes cross the reading
// pieces (128 KiB) and the output buffer (512 KiB) at odd places.
TEST_F(Mkpacked, StreamedFileIsTheImageBuiltInMemory) {
  bool fEas = HostKeepsEas();
  struct {
    const char* args;
    uint16_t ver;
    std::vector<size_t> sizes;
  } cases[] = {
      {"", mkpacked::kVer20, {0}},
      {"", mkpacked::kVer20, {1}},
      {"", mkpacked::kVer20, {131072 * 2 + 12345}},
      {"", mkpacked::kVer20, {1500000, 0, 5000, 131073, 1}},
      {"", mkpacked::kVer20, {3, 1200000, 0, 0, 700000, 2}},
      {"-v 1.1 ", mkpacked::kVer11, {1300001}},
      {"-v 1.3 ", mkpacked::kVer13, {1300001}},
      {"-v 1.3 ", mkpacked::kVer13, {0}},
  };
  int iCase = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(iCase);
    std::string names;
    std::vector<mkpacked::PackMember> members;
    for (size_t i = 0; i < c.sizes.size(); i++) {
      std::string name = "M" + std::to_string(iCase) + "_" + std::to_string(i) + ".DAT";
      WriteHost(name, RecyclingData(c.sizes[i], (uint32_t)(iCase * 10 + i)));
      // Extended attributes make the version 1.3 member and the version 2.0
      // members patch their EA offsets after the data block.
      if (fEas && c.ver != mkpacked::kVer11 && i % 2 == 0) {
        ASSERT_EQ(setxattr(HostPath(name).c_str(), "user.NOTE", "n", 1, 0), 0);
      }
      names += " " + name;
      members.emplace_back();
      std::string error;
      ASSERT_TRUE(mkpacked::ReadHostMember(HostPath(name), members.back(), error)) << error;
      members.back().name = name;
      members.back().data = ReadHost(name);
      members.back().hostPath.clear();
    }
    std::string out = "OUT" + std::to_string(iCase) + ".PA_";
    ASSERT_EQ(Run(std::string(c.args) + out + names), 0);
    std::vector<uint8_t> image;
    std::string error;
    ASSERT_TRUE(mkpacked::BuildPackedFile(c.ver, members, image, error)) << error;
    EXPECT_TRUE(ReadHost(out) == image) << ReadHost(out).size() << " against " << image.size();
    if (fEas) eaSupport = EA_SUPPORTED;
    UnpackFile(out);
    for (const mkpacked::PackMember& m : members)
      EXPECT_TRUE(ReadHost("OUT/" + m.name) == m.data) << m.name;
    EXPECT_TRUE(messages.empty());
    iCase++;
  }
}

// What cannot be written ends the run with an error, never with a short file
// taken for a whole one, and nothing is lost on the way.
TEST_F(Mkpacked, FailuresAreReportedAndLoseNothing) {
  std::vector<uint8_t> a = MixedData(700000, 7), old = {1, 2, 3};
  WriteHost("A.TXT", a);
  WriteHost("OLD.PA_", old);
  struct {
    const char* args;
    const char* intact;  // a file that must stay as it was
  } cases[] = {
      {"/dev/full A.TXT", "A.TXT"},         // every write fails
      {"A.TXT A.TXT", "A.TXT"},             // the output is an input
      {"OLD.PA_ A.TXT OLD.PA_", "OLD.PA_"},  // the same, as a later input
      {"OLD.PA_ A.TXT MISSING", "OLD.PA_"},  // refused before the output is opened
  };
  for (const auto& c : cases) {
    EXPECT_NE(Run(c.args), 0) << c.args;
    EXPECT_TRUE(ReadHost(c.intact) == (std::string(c.intact) == "A.TXT" ? a : old)) << c.args;
  }
  // A disk that fills up part way leaves no packed file behind, whether the
  // members are encoded in place or by workers.
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  mkdir(HostPath("SMALL").c_str(), 0755);
  if (mount("tmpfs", HostPath("SMALL").c_str(), "tmpfs", 0, "size=128k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs: " << strerror(errno);
  for (const char* args : {"SMALL/X.PA_ A.TXT", "SMALL/X.PA_ A.TXT A.TXT A.TXT"}) {
    EXPECT_NE(Run(args), 0) << args;
    EXPECT_FALSE(HostExists("SMALL/X.PA_")) << args;
  }
  umount(HostPath("SMALL").c_str());
}

}  // namespace
