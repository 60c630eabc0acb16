// RIRER's installation mode end to end: control files made by MKINSCTL,
// packed files by MKPACKED, diskettes as directories behind drive letters.
// Runs without a terminal (standard streams on pipes) and, for the screens
// and prompts, on a pseudo-terminal whose output is read back through a small
// terminal emulator.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "../platform/tests/pty_fixture.h"

namespace fs = std::filesystem;

namespace {

const std::string kBin = OS2_BIN_DIR;

struct Result {
  int exitCode = -1;
  std::string out, err;
};

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

std::vector<char*> Argv(const std::vector<std::string>& args) {
  std::vector<char*> v;
  for (const auto& a : args) v.push_back(const_cast<char*>(a.c_str()));
  v.push_back(nullptr);
  return v;
}

// Runs a program with standard input closed and the output on pipes.
Result RunProgram(const std::vector<std::string>& args, const std::string& drives,
                  const std::string& faults = "", const fs::path& cwd = {}) {
  int outPipe[2], errPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    close(outPipe[0]);
    close(errPipe[0]);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    if (!drives.empty()) setenv("OS2_DRIVES", drives.c_str(), 1);
    if (faults.empty())
      unsetenv("OS2_FAULTS");
    else
      setenv("OS2_FAULTS", faults.c_str(), 1);
    auto argv = Argv(args);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(outPipe[1]);
  close(errPipe[1]);
  Result r;
  struct pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  int open = 2;
  bool hung = false;
  while (open > 0) {
    if (poll(fds, 2, 30000) <= 0) {  // silent for 30 seconds
      hung = true;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      } else {
        (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) close(f.fd);
  int status = 0;
  if (hung) kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

// A small terminal: the 80 x 25 text the program's output leaves on the
// screen, the cursor's visibility, the bells rung.
struct Screen {
  std::vector<std::vector<std::string>> cells;
  int row = 0, col = 0;
  int savedRow = 0, savedCol = 0;
  bool cursorVisible = true;
  bool alternate = false;
  int bells = 0;
  Screen() { Clear(); }
  void Clear() { cells.assign(25, std::vector<std::string>(80, " ")); }
  std::string Row(int r) const {
    std::string s;
    for (const auto& c : cells[r]) s += c;
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
  bool Shows(const std::string& text) const {
    for (int r = 0; r < 25; ++r)
      if (Row(r).find(text) != std::string::npos) return true;
    return false;
  }
  void Put(const std::string& glyph) {
    if (row < 25 && col < 80) cells[row][col] = glyph;
    if (col < 80) ++col;
  }
  void Feed(const std::string& bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
      unsigned char c = static_cast<unsigned char>(bytes[i]);
      if (c == 0x1B && i + 1 < bytes.size() && bytes[i + 1] == '[') {
        size_t j = i + 2;
        std::string params;
        while (j < bytes.size() && (std::isdigit(static_cast<unsigned char>(bytes[j])) ||
                                    bytes[j] == ';' || bytes[j] == '?'))
          params += bytes[j++];
        if (j >= bytes.size()) break;
        Csi(params, bytes[j]);
        i = j + 1;
      } else if (c == 0x1B && i + 1 < bytes.size() && bytes[i + 1] == '7') {
        savedRow = row, savedCol = col, i += 2;
      } else if (c == 0x1B && i + 1 < bytes.size() && bytes[i + 1] == '8') {
        row = savedRow, col = savedCol, i += 2;
      } else if (c == 0x1B) {
        i += 2;
      } else if (c == '\r') {
        col = 0, ++i;
      } else if (c == '\n') {
        if (row < 24) ++row;
        ++i;
      } else if (c == '\a') {
        ++bells, ++i;
      } else if (c < 0x20) {
        ++i;
      } else {
        size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        Put(bytes.substr(i, len));
        i += len;
      }
    }
  }
  void Csi(const std::string& params, char final) {
    if (final == 'H') {
      int r = 1, c = 1;
      std::sscanf(params.c_str(), "%d;%d", &r, &c);
      row = r - 1, col = c - 1;
    } else if (final == 'J') {
      Clear();
    } else if ((final == 'h' || final == 'l') && params == "?25") {
      cursorVisible = final == 'h';
    } else if ((final == 'h' || final == 'l') && params == "?1049") {
      alternate = final == 'h';
      Clear();
    }
  }
};

// A run of RIRER on a pseudo-terminal. step() is called whenever output has
// come; it sees everything written so far and may type keys.
struct PtyResult {
  int exitCode = -1;
  std::string bytes;
};

PtyResult RunOnPty(const std::vector<std::string>& args, const std::string& drives,
                   const ptyfixture::PtyStep& step, bool noColour = false) {
  ptyfixture::PtyRun run = ptyfixture::RunOnPty(
      [&] {
        setenv("OS2_DRIVES", drives.c_str(), 1);
        setenv("TERM", "xterm", 1);
        unsetenv("OS2_FAULTS");
        if (noColour)
          setenv("NO_COLOR", "1", 1);
        else
          unsetenv("NO_COLOR");
        auto argv = Argv(args);
        execv(argv[0], argv.data());
        return 127;
      },
      step);
  PtyResult r;
  r.bytes = run.output;
  r.exitCode = WIFEXITED(run.status) ? WEXITSTATUS(run.status) : 128 + WTERMSIG(run.status);
  return r;
}

// What the terminal layer writes when the program ends: colours, wrap and the
// cursor back; the screen stays as the program left it, its output with it. A
// cursor shown before this is the program's own doing.
const char kLeaveScreen[] = "\x1b[0m\x1b[?7h\x1b[?25h";

size_t Count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

class InstallMode : public ::testing::Test {
 protected:
  fs::path root;
  void SetUp() override {
    char tmpl[] = "/tmp/instmode.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    fs::create_directories(root / "c");
    fs::create_directories(root / "s");
  }
  void TearDown() override { fs::remove_all(root); }

  // Drives: S: the source medium, C: the target, A: a diskette drive.
  std::string Drives() const {
    return "S:=" + (root / "s").string() + ";C:=" + (root / "c").string() +
           ";A:=" + (root / "a").string() + ",floppy";
  }
  // Writes the control file S:\INST.CTL from a MKINSCTL script.
  void Control(const std::string& script) {
    WriteFile(root / "script.txt", script);
    Result r = RunProgram({kBin + "/MKINSCTL", (root / "script.txt").string(), (root / "s/INST.CTL").string()},
                   "");
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  void Packed(const fs::path& out, const std::vector<std::pair<std::string, std::string>>& files) {
    fs::path in = root / "packin";
    fs::create_directories(in);
    std::vector<std::string> args = {kBin + "/MKPACKED", out.string()};
    for (const auto& [name, text] : files) {
      WriteFile(in / name, text);
      args.push_back((in / name).string());
    }
    fs::create_directories(out.parent_path());
    Result r = RunProgram(args, "");
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  Result Rirer(const std::vector<std::string>& args, const std::string& faults = "") {
    std::vector<std::string> all = {kBin + "/RIRER", "/KaVuRePoLyMix"};
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram(all, Drives(), faults);
  }
  void Dirs(std::initializer_list<const char*> dirs) {
    for (const char* d : dirs) fs::create_directories(root / "c" / d);
  }
};

const char kTwoGroups[] =
    "title Test Product\n"
    "group 3 next 5 dir ZQM\\BIN\n"
    "file 1 ONE.TXT\n"
    "file 2 TWO.PA_\n"
    "group 5 next 0 dir ZQM\\DATA\n"
    "file 3 THREE.TXT\n"
    "group 7 next 0 dir ZQM\\OTHER\n"
    "file 1 SEVEN.TXT\n";

TEST_F(InstallMode, ChainOfGroupsInOrderFromDisketteDirectories) {
  Control(kTwoGroups);
  WriteFile(root / "s/DISK_1/ONE.TXT", "one\n");
  WriteFile(root / "s/DISK_1/SEVEN.TXT", "seven\n");
  Packed(root / "s/DISK_2/TWO.PA_", {{"two.txt", "two, unpacked\n"}});
  WriteFile(root / "s/DISK_3/THREE.TXT", "three\n");
  Dirs({"ZQM/BIN", "ZQM/DATA", "ZQM/OTHER"});

  Result r = Rirer({"S:\\INST.CTL", "S:\\", "C:", "3", "/SE"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(ReadFile(root / "c/ZQM/BIN/ONE.TXT"), "one\n");
  EXPECT_EQ(ReadFile(root / "c/ZQM/BIN/TWO.TXT"), "two, unpacked\n");
  EXPECT_EQ(ReadFile(root / "c/ZQM/DATA/THREE.TXT"), "three\n");
  EXPECT_FALSE(fs::exists(root / "c/ZQM/OTHER/SEVEN.TXT"));  // not in the chain
  size_t one = r.out.find("C:ZQM\\BIN\\ONE.TXT\n");
  size_t two = r.out.find("C:ZQM\\BIN\\TWO.TXT\n");
  size_t three = r.out.find("C:ZQM\\DATA\\THREE.TXT\n");
  ASSERT_NE(one, std::string::npos) << r.out;
  ASSERT_NE(two, std::string::npos) << r.out;
  ASSERT_NE(three, std::string::npos) << r.out;
  EXPECT_LT(one, two);
  EXPECT_LT(two, three);
  EXPECT_NE(r.out.find("       2 file(s) copied."), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("       1 file(s) unpacked."), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");
}

TEST_F(InstallMode, SingleFileIsSearchedInTheFirstGroupOnly) {
  Control(kTwoGroups);
  WriteFile(root / "s/DISK_1/ONE.TXT", "one\n");
  WriteFile(root / "s/DISK_3/THREE.TXT", "three\n");
  Dirs({"ZQM/BIN", "ZQM/DATA"});

  Result found = Rirer({"S:\\INST.CTL", "S:\\", "C:", "3", "one.txt", "/SE"});
  EXPECT_EQ(found.exitCode, 0) << found.out << found.err;
  EXPECT_TRUE(fs::exists(root / "c/ZQM/BIN/ONE.TXT"));
  EXPECT_FALSE(fs::exists(root / "c/ZQM/DATA/THREE.TXT"));

  // THREE.TXT belongs to group 5, which a single file never reaches.
  Result missing = Rirer({"S:\\INST.CTL", "S:\\", "C:", "3", "THREE.TXT", "/SE"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find("SYS0002: The system cannot find the file specified."),
            std::string::npos)
      << missing.err;
  EXPECT_FALSE(fs::exists(root / "c/ZQM/DATA/THREE.TXT"));
}

TEST_F(InstallMode, SourceWithoutDisketteDirectoriesIsReadFlat) {
  Control(kTwoGroups);
  WriteFile(root / "s/ONE.TXT", "one\n");
  Packed(root / "s/TWO.PA_", {{"two.txt", "two\n"}});
  WriteFile(root / "s/THREE.TXT", "three\n");
  // A DISK_3 directory is not looked at once the images were found flat.
  WriteFile(root / "s/DISK_3/THREE.TXT", "three from DISK_3\n");
  Dirs({"ZQM/BIN", "ZQM/DATA"});

  Result r = Rirer({"S:\\INST.CTL", "S:\\", "C:", "3", "/SE"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(ReadFile(root / "c/ZQM/BIN/ONE.TXT"), "one\n");
  EXPECT_EQ(ReadFile(root / "c/ZQM/BIN/TWO.TXT"), "two\n");
  EXPECT_EQ(ReadFile(root / "c/ZQM/DATA/THREE.TXT"), "three\n");
}

TEST_F(InstallMode, BareDrivesMeanTheirRoots) {
  // No target directory, and the source directory given as a drive alone.
  Control("title P\ngroup 1\nfile 0 F.TXT\n");
  WriteFile(root / "s/F.TXT", "f\n");
  Result r = Rirer({"S:\\INST.CTL", "S:", "C:", "1", "/SE"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("C:\\F.TXT\n"), std::string::npos) << r.out;
  EXPECT_EQ(ReadFile(root / "c/F.TXT"), "f\n");
}

TEST_F(InstallMode, SourceThatIsItsOwnTargetIsLeftAlone) {
  // Images in C:\ installed into C:\: the target cannot be created over the
  // source while the source is open, and the source keeps its data.
  Control("title P\ngroup 1\nfile 0 F.TXT\n");
  WriteFile(root / "c/F.TXT", "precious\n");
  Result r = Rirer({"S:\\INST.CTL", "C:\\", "C:", "1", "/SE"});
  EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
  EXPECT_NE(r.err.find("SYS0032"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(root / "c/F.TXT"), "precious\n");
}

TEST_F(InstallMode, OpenErrorsThatMeanNoDiskette) {
  // The first source open (the second DosOpen2, after the control file's)
  // fails: the three answers of a missing diskette send the mode to the flat
  // source; any other is the file's own error, and the next file goes on.
  Control("title P\ngroup 1 dir D\nfile 1 F.TXT\nfile 1 G.TXT\n");
  WriteFile(root / "s/DISK_1/F.TXT", "f from DISK_1\n");
  WriteFile(root / "s/DISK_1/G.TXT", "g from DISK_1\n");
  WriteFile(root / "s/F.TXT", "f flat\n");
  WriteFile(root / "s/G.TXT", "g flat\n");
  Dirs({"D"});
  struct Case {
    int code;
    int exitCode;
    const char* f;  // F.TXT afterwards ("" = not installed)
    const char* g;
  } cases[] = {
      {110, 0, "f flat\n", "g flat\n"},
      {21, 0, "f flat\n", "g flat\n"},
      {3, 0, "f flat\n", "g flat\n"},
      {5, 2, "", "g from DISK_1\n"},
      {32, 2, "", "g from DISK_1\n"},
  };
  for (const Case& c : cases) {
    fs::remove_all(root / "c/D");
    Dirs({"D"});
    Result r = Rirer({"S:\\INST.CTL", "S:\\", "C:", "1", "/SE"},
                     "DosOpen2#2=" + std::to_string(c.code));
    EXPECT_EQ(r.exitCode, c.exitCode) << c.code << r.out << r.err;
    EXPECT_EQ(fs::exists(root / "c/D/F.TXT") ? ReadFile(root / "c/D/F.TXT") : "", c.f) << c.code;
    EXPECT_EQ(ReadFile(root / "c/D/G.TXT"), c.g) << c.code;
    if (c.exitCode == 2) {
      EXPECT_NE(r.out.find("S:\\DISK_1\\F.TXT\n"), std::string::npos) << r.out;
      char want[16];
      snprintf(want, sizeof want, "SYS%04d", c.code);
      EXPECT_NE(r.err.find(want), std::string::npos) << r.err;
    }
  }
}

TEST_F(InstallMode, GroupCodesTooHighOrMissing) {
  Control(kTwoGroups);
  struct Case {
    const char* code;
    const char* message;
  } cases[] = {
      {"256", "SYS1224: The group code exceeds the maximum value."},
      {"99999999999999", "SYS1224: The group code exceeds the maximum value."},
      {"4", "SYS1223: The group code was not found in the group code table."},
      {"0", "SYS1223: The group code was not found in the group code table."},
  };
  for (const Case& c : cases) {
    Result r = Rirer({"S:\\INST.CTL", "S:\\", "C:", c.code, "/SE"});
    EXPECT_EQ(r.exitCode, 4) << c.code;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.code << ": " << r.err;
  }
}

TEST_F(InstallMode, EmptyGroupInstallsNothingAndTheChainGoesOn) {
  Control(
      "title P\n"
      "group 3 next 5 dir EMPTY\n"
      "group 5 next 0 dir FULL\n"
      "file 0 F.TXT\n");
  WriteFile(root / "s/F.TXT", "f\n");
  Dirs({"EMPTY", "FULL"});
  Result r = Rirer({"S:\\INST.CTL", "S:\\", "C:", "3", "/SE"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(fs::exists(root / "c/FULL/F.TXT"));
  EXPECT_TRUE(fs::is_empty(root / "c/EMPTY"));
}

TEST_F(InstallMode, MissingDisketteWithoutScreensSkipsTheRest) {
  Control(kTwoGroups);
  // ONE.TXT is missing everywhere; the files after it are there.
  Packed(root / "s/DISK_2/TWO.PA_", {{"two.txt", "two\n"}});
  WriteFile(root / "s/DISK_3/THREE.TXT", "three\n");
  Dirs({"ZQM/BIN", "ZQM/DATA"});
  Result r = Rirer({"S:\\INST.CTL", "S:\\", "C:", "3", "/SE"});
  EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
  EXPECT_NE(r.out.find("S:\\ONE.TXT\n"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("SYS0110"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(root / "c/ZQM/BIN/TWO.TXT"));
  EXPECT_FALSE(fs::exists(root / "c/ZQM/DATA/THREE.TXT"));
  EXPECT_NE(r.out.find("       0 file(s) copied."), std::string::npos) << r.out;
}

TEST_F(InstallMode, NoKeyboardEndsAPromptLikeNoScreens) {
  // Without a terminal nobody can answer the prompt: the file is reported
  // missing instead of waiting for ever.
  Control("title P\ngroup 1 dir D\nfile 0 F.TXT\nfile 0 G.TXT\n");
  WriteFile(root / "a/G.TXT", "g\n");
  Dirs({"D"});
  Result r = Rirer({"S:\\INST.CTL", "C:", "1"});
  EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
  EXPECT_NE(r.out.find("A:\\F.TXT\n"), std::string::npos) << r.out;
  // The user is told why, before the file's own error.
  size_t why = r.err.find("A diskette prompt cannot be answered without a keyboard;");
  ASSERT_NE(why, std::string::npos) << r.err;
  EXPECT_LT(why, r.err.find("SYS0110"));
  EXPECT_FALSE(fs::exists(root / "c/D/G.TXT"));
}

TEST_F(InstallMode, CommandLineErrors) {
  Control(kTwoGroups);
  WriteFile(root / "s/DISK_1/ONE.TXT", "one\n");
  Dirs({"ZQM/BIN"});
  const std::vector<std::vector<std::string>> bad = {
      {"S:\\INST.CTL", "C:"},                                         // too few
      {"S:\\INST.CTL", "S:\\", "C:", "3", "ONE.TXT", "/SE", "/V", "X"},  // too many
      {"S:\\INST.CTL", "S:\\", "CC", "3"},                            // no drive
      {"S:\\INST.CTL", "S:\\", "C:\\", "3"},                          // not two characters
      {"S:\\INST.CTL", "S:\\", "C:", "3a"},                           // not digits
      {"S:\\INST.CTL", "S:\\", "C:", ""},                             // empty code
      {"S:\\INST.CTL", "S:\\", "C:", "3", "/se"},                     // "/SE" is exact
      {"S:\\INST.CTL", "S:\\", "C:", "3", "/SE", "/SE"},              // twice
      {"S:\\INST.CTL", "S:\\", "C:", "3", "/V", "/v"},                // twice
      {"S:\\INST.CTL", "S:\\", "C:", "3", "/SE", "ONE.TXT"},          // name after a switch
      {"S:\\INST.CTL", "S:\\", "C:", "3", "/X"},
  };
  for (const auto& args : bad) {
    Result r = Rirer(args);
    std::string shown;
    for (const auto& a : args) shown += a + " ";
    EXPECT_EQ(r.exitCode, 4) << shown;
    EXPECT_NE(r.err.find("SYS1003: The syntax of the command is incorrect."), std::string::npos)
        << shown << r.err;
    EXPECT_FALSE(fs::exists(root / "c/ZQM/BIN/ONE.TXT")) << shown;
  }
  // "/V" in any case, the source directory and a file name: accepted.
  Result ok = Rirer({"S:\\INST.CTL", "S:\\", "C:", "3", "ONE.TXT", "/v", "/SE"});
  EXPECT_EQ(ok.exitCode, 0) << ok.err;
  EXPECT_TRUE(fs::exists(root / "c/ZQM/BIN/ONE.TXT"));
}

TEST_F(InstallMode, MissingControlFile) {
  Result r = Rirer({"S:\\NONE.CTL", "S:\\", "C:", "3", "/SE"});
  EXPECT_EQ(r.exitCode, 4);
  EXPECT_NE(r.err.find("SYS0110"), std::string::npos) << r.err;
}

TEST_F(InstallMode, DamagedControlFiles) {
  WriteFile(root / "s/F.TXT", "f\n");
  Dirs({"D"});
  // A file list beyond the end of the file: refused, nothing read past it.
  Control("title P\ngroup 1 dir D count 9\nfile 0 F.TXT\n");
  Result r = Rirer({"S:\\INST.CTL", "S:\\", "C:", "1", "/SE"});
  EXPECT_EQ(r.exitCode, 4);
  EXPECT_FALSE(fs::exists(root / "c/D/F.TXT"));
  // A first list offset beyond the file: the table ends with the file.
  Control("title P\ngroup 1 dir D list 60000\nfile 0 F.TXT\n");
  r = Rirer({"S:\\INST.CTL", "S:\\", "C:", "1", "/SE"});
  EXPECT_EQ(r.exitCode, 4);
  // A chain that comes back: each group once.
  Control("title P\ngroup 1 next 2 dir D\nfile 0 F.TXT\ngroup 2 next 1 dir D\nfile 0 F.TXT\n");
  r = Rirer({"S:\\INST.CTL", "S:\\", "C:", "1", "/SE"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Count(r.out, "C:D\\F.TXT\n"), 2u) << r.out;
  // A file shorter than one group entry has no groups.
  WriteFile(root / "s/INST.CTL", "short");
  r = Rirer({"S:\\INST.CTL", "S:\\", "C:", "1", "/SE"});
  EXPECT_EQ(r.exitCode, 4);
  EXPECT_NE(r.err.find("SYS1223"), std::string::npos) << r.err;
}

TEST_F(InstallMode, MultiMemberFileGoesWhole) {
  Control("title P\ngroup 1 dir d\nfile 0 M.PA_\n");
  Packed(root / "s/M.PA_", {{"m1.txt", "first\n"}, {"m2.txt", "second\n"}, {"m3.txt", "third\n"}});
  Dirs({"D"});
  Result r = Rirer({"S:\\INST.CTL", "S:\\", "C:", "1", "/SE"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(ReadFile(root / "c/D/M1.TXT"), "first\n");
  EXPECT_EQ(ReadFile(root / "c/D/M2.TXT"), "second\n");
  EXPECT_EQ(ReadFile(root / "c/D/M3.TXT"), "third\n");
  EXPECT_NE(r.out.find("       3 file(s) unpacked."), std::string::npos) << r.out;
  // Every member is named as the mode names a file: below the group's
  // directory, upper-cased, and written alone on its line.
  EXPECT_NE(r.out.find("C:D\\M1.TXT\nC:D\\M2.TXT\nC:D\\M3.TXT\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("- "), std::string::npos) << r.out;
}

// The mode's run through a multi-member file, with workers decoding its
// members ahead (RIRER_WORKERS=4) and without (0): the same lines, counts,
// exit code and files.
TEST_F(InstallMode, MultiMemberFileTheSameWithWorkers) {
  Control("title P\ngroup 1 dir d\nfile 0 M.PA_\n");
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 6; i++) {
    std::string text;
    for (int j = 0; text.size() < 90000u + 20000u * i; j++)
      text += "line " + std::to_string(j * (i + 3)) + " of member " + std::to_string(i) + "\n";
    files.push_back({"m" + std::to_string(i) + ".txt", text});
  }
  Packed(root / "s/M.PA_", files);
  std::string tree[2];
  Result r[2];
  for (int k = 0; k < 2; k++) {
    fs::remove_all(root / "c");
    Dirs({"D"});
    setenv("RIRER_WORKERS", k == 0 ? "0" : "4", 1);
    r[k] = Rirer({"S:\\INST.CTL", "S:\\", "C:", "1", "/SE"});
    unsetenv("RIRER_WORKERS");
    for (const auto& [name, text] : files) {
      std::string upper = name;
      for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      fs::path got = root / "c/D" / upper;
      auto date = fs::exists(got) ? fs::last_write_time(got).time_since_epoch().count() : 0;
      tree[k] += upper + " " + std::to_string(ReadFile(got) == text) + " " + std::to_string(date) + "\n";
    }
  }
  EXPECT_EQ(r[0].exitCode, 0) << r[0].out << r[0].err;
  EXPECT_NE(r[0].out.find("       6 file(s) unpacked."), std::string::npos) << r[0].out;
  EXPECT_EQ(r[1].exitCode, r[0].exitCode);
  EXPECT_EQ(r[1].out, r[0].out);
  EXPECT_EQ(r[1].err, r[0].err);
  EXPECT_EQ(tree[1], tree[0]);
  EXPECT_EQ(tree[0].find(" 0 "), std::string::npos) << tree[0];
}

// Members that hold only extended attributes (an empty file with some), first,
// in the middle or last: every member is written, in this mode as in the
// command mode, onto a file system with extended attributes and onto one
// without (a ramfs, where the test may mount one).
TEST_F(InstallMode, EveryMemberAlsoAfterOneWithOnlyExtendedAttributes) {
  fs::path in = root / "packin";
  WriteFile(in / "z.txt", "");
  ASSERT_EQ(setxattr((in / "z.txt").c_str(), "user.K", "v", 1, 0), 0);
  WriteFile(in / "a.txt", "one\n");
  WriteFile(in / "b.txt", "two\n");
  bool fRamfs = geteuid() == 0;
  for (bool fNoEas : {false, true}) {
    if (fNoEas && !fRamfs) continue;
    for (const std::vector<std::string>& order : std::vector<std::vector<std::string>>{
             {"z.txt", "a.txt", "b.txt"}, {"a.txt", "z.txt", "b.txt"}, {"a.txt", "b.txt", "z.txt"}}) {
      SCOPED_TRACE(order[0] + order[1] + order[2] + (fNoEas ? " without EAs" : ""));
      fs::remove_all(root / "c");
      fs::create_directories(root / "c");
      struct Unmount {
        std::string dir;
        ~Unmount() {
          if (!dir.empty()) umount2(dir.c_str(), MNT_DETACH);
        }
      } unmount;
      if (fNoEas) {
        ASSERT_EQ(mount("ramfs", (root / "c").c_str(), "ramfs", 0, ""), 0) << strerror(errno);
        unmount.dir = (root / "c").string();
      }
      fs::create_directories(root / "c/D");
      fs::create_directories(root / "c/CMD");
      std::vector<std::string> args = {kBin + "/MKPACKED", "-v", "2.0", (root / "s/M.PA_").string()};
      for (const auto& name : order) args.push_back(name);
      Result p = RunProgram(args, "", "", in);
      ASSERT_EQ(p.exitCode, 0) << p.err;
      Control("title P\ngroup 1 dir d\nfile 0 M.PA_\n");

      Result inst = Rirer({"S:\\INST.CTL", "S:\\", "C:", "1", "/SE"});
      Result cmd = RunProgram({kBin + "/RIRER", "S:\\M.PA_", "C:\\CMD"}, Drives());
      for (const Result* r : {&inst, &cmd}) {
        EXPECT_NE(r->out.find("       3 file(s) unpacked."), std::string::npos) << r->out << r->err;
        EXPECT_TRUE(r->exitCode == 0) << r->exitCode << "\n" << r->out << r->err;
      }
      for (const auto& name : order) {
        std::string upper = name;
        for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        fs::path i = root / "c/D" / upper, c = root / "c/CMD" / name;
        ASSERT_TRUE(fs::exists(i)) << upper;
        ASSERT_TRUE(fs::exists(c)) << name;
        EXPECT_EQ(ReadFile(i), ReadFile(in / name)) << name;
        EXPECT_EQ(ReadFile(c), ReadFile(in / name)) << name;
        EXPECT_EQ(fs::last_write_time(i), fs::last_write_time(c)) << name;
      }
    }
  }
  if (!fRamfs) GTEST_SKIP() << "the half without extended attributes mounts a ramfs, which needs root";
}

// Names are upper-cased with the country's case map (code page 850 here): a
// record caf<82>.txt ("café.txt") installs as CAF<90>.TXT ("CAFÉ.TXT"), from a
// source found without regard to case.
TEST_F(InstallMode, NationalLettersAreUpperCasedByTheCountry) {
  // The host keeps the code page's bytes here (raw); test_names.cpp has the
  // names in the host's character set.
  setenv("OS2_HOSTCHARSET", "raw", 1);
  struct Unset {
    ~Unset() { unsetenv("OS2_HOSTCHARSET"); }
  } unset;
  Control("title P\ngroup 1 dir d\x82\nfile 1 caf\x82.txt\n");
  WriteFile(root / "s/DISK_1/caf\x82.txt", "national\n");
  Dirs({"D\x90"});
  Result r = Rirer({"S:\\INST.CTL", "S:\\", "C:", "1", "/SE"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(ReadFile(root / "c/D\x90/CAF\x90.TXT"), "national\n") << r.out;
  EXPECT_NE(r.out.find("C:D\x90\\CAF\x90.TXT\n"), std::string::npos) << r.out;
}

// ---- on a terminal ----

// A step that types Ctrl+C at the first diskette prompt, once.
ptyfixture::PtyStep CtrlCAtFirstPrompt(bool* pTyped) {
  return [pTyped](const std::string& bytes, bool raw) -> std::string {
    if (*pTyped || !raw || bytes.find("press Enter.") == std::string::npos) return "";
    *pTyped = true;
    return "\x03";
  };
}

TEST_F(InstallMode, PromptForTheDisketteThenEnterRetries) {
  REQUIRE_PTY();
  Control("title Test Product\ngroup 1 dir D\nfile 0 F.TXT\n");
  Dirs({"D"});
  Screen prompt;
  bool typed = false;
  PtyResult r = RunOnPty(
      {kBin + "/RIRER", "/KaVuRePoLyMix", "S:\\INST.CTL", "C:", "1"}, Drives(),
      [&](const std::string& bytes, bool raw) -> std::string {
        if (typed || !raw || bytes.find("press Enter.") == std::string::npos) return "";
        prompt.Feed(bytes);
        WriteFile(root / "a/F.TXT", "from the diskette\n");  // the diskette goes in
        typed = true;
        return "\r";
      });
  EXPECT_EQ(r.exitCode, 0) << r.bytes;
  ASSERT_TRUE(typed) << r.bytes;
  EXPECT_EQ(ReadFile(root / "c/D/F.TXT"), "from the diskette\n");

  EXPECT_GE(prompt.bells, 1);
  EXPECT_FALSE(prompt.cursorVisible);
  EXPECT_EQ(prompt.Row(1), "              Installing Test Product");
  EXPECT_EQ(prompt.Row(9), "            Remove the diskette from drive A.");
  EXPECT_EQ(prompt.Row(11), "            Insert the Test Product");
  EXPECT_EQ(prompt.Row(12),
            "            Installation Diskette into drive A.  Then, press Enter.");
  EXPECT_NE(r.bytes.find("\x1b[0;34;47m"), std::string::npos);  // blue on grey

  // After Enter: the transfer box, then the target name and the counts where
  // the program's output had left the cursor (the top row), and the cursor
  // shown again. The screen is the terminal's own: all of it stays there
  // after the program has ended.
  EXPECT_EQ(r.bytes.find("\x1b[?1049h"), std::string::npos);
  size_t leave = r.bytes.rfind(kLeaveScreen);
  ASSERT_NE(leave, std::string::npos);
  Screen end;
  end.Feed(r.bytes);
  std::string top = "\u2554", middle = "\u2551" + std::string(19, ' ');
  for (int i = 0; i < 72; ++i) top += "\u2550";
  top += "\u2557";
  middle += "Transferring files, please wait...";
  EXPECT_EQ(end.Row(9), "   " + top);
  EXPECT_EQ(end.Row(12).substr(0, 3 + middle.size()), "   " + middle);
  // Lines of output cover the prompt's cells only as far as they reach.
  EXPECT_EQ(end.Row(0), "C:D\\F.TXT");
  EXPECT_EQ(end.Row(1).rfind("       1 file(s) copied. ", 0), 0u) << end.Row(1);
  EXPECT_EQ(end.Row(2), "       0 file(s) unpacked.");
  EXPECT_TRUE(end.cursorVisible);
  size_t counts = r.bytes.find("1 file(s) copied.");
  ASSERT_NE(counts, std::string::npos);
  size_t shown = r.bytes.find("\x1b[?25h", counts);
  EXPECT_LT(shown, leave);
}

TEST_F(InstallMode, MonochromeDisplayPrompt) {
  REQUIRE_PTY();
  Control("title P\ngroup 1 dir D\nfile 0 F.TXT\n");
  Dirs({"D"});
  bool typed = false;
  PtyResult r = RunOnPty(
      {kBin + "/RIRER", "/KaVuRePoLyMix", "S:\\INST.CTL", "C:", "1"}, Drives(),
      CtrlCAtFirstPrompt(&typed),
      true);
  EXPECT_EQ(r.exitCode, 3);
  ASSERT_TRUE(typed);
  EXPECT_NE(r.bytes.find("\x1b[0;30;47m"), std::string::npos);  // black on grey
  EXPECT_EQ(r.bytes.find("\x1b[0;34;47m"), std::string::npos);  // no blue
}

TEST_F(InstallMode, CtrlCAtThePromptInterrupts) {
  REQUIRE_PTY();
  Control("title Test Product\ngroup 1 dir D\nfile 2 F.TXT\nfile 2 G.TXT\n");
  Dirs({"D"});
  bool typed = false;
  PtyResult r = RunOnPty(
      {kBin + "/RIRER", "/KaVuRePoLyMix", "S:\\INST.CTL", "S:\\", "C:", "1"}, Drives(),
      CtrlCAtFirstPrompt(&typed));
  EXPECT_EQ(r.exitCode, 3) << r.bytes;
  ASSERT_TRUE(typed);
  // Diskette 2 of the product, in the source directory's drive.
  Screen s;
  s.Feed(r.bytes.substr(0, r.bytes.find("^C")));
  EXPECT_EQ(s.Row(9), "                 Remove the diskette from drive S.");
  EXPECT_EQ(s.Row(12), "                 Diskette 2 into drive S.  Then, press Enter.");
  size_t interrupted = r.bytes.find("^C");
  ASSERT_NE(interrupted, std::string::npos);
  EXPECT_EQ(r.bytes.find("file(s) copied"), std::string::npos);
  size_t leave = r.bytes.rfind(kLeaveScreen);
  ASSERT_NE(leave, std::string::npos);
  EXPECT_LT(r.bytes.find("\x1b[?25h", interrupted), leave);
  EXPECT_FALSE(fs::exists(root / "c/D/G.TXT"));
}

TEST_F(InstallMode, TwoGroupsOverThreeDiskettesInOneDrive) {
  REQUIRE_PTY();
  // Three diskettes, one drive: each prompt is answered by putting the asked
  // diskette into A: (its directory's contents replaced).
  Control(kTwoGroups);
  Dirs({"ZQM/BIN", "ZQM/DATA"});
  fs::path disks = root / "disks";
  WriteFile(disks / "1/ONE.TXT", "one\n");
  Packed(disks / "2/TWO.PA_", {{"two.txt", "two\n"}});
  WriteFile(disks / "3/THREE.TXT", "three\n");
  auto insert = [&](int n) {
    fs::remove_all(root / "a");
    fs::create_directories(root / "a");
    fs::copy(disks / std::to_string(n), root / "a", fs::copy_options::recursive);
  };
  insert(1);
  int prompts = 0;
  std::vector<int> asked;
  PtyResult r = RunOnPty(
      {kBin + "/RIRER", "/KaVuRePoLyMix", "S:\\INST.CTL", "C:", "3"}, Drives(),
      [&](const std::string& bytes, bool raw) -> std::string {
        if (!raw || Count(bytes, "press Enter.") <= static_cast<size_t>(prompts)) return "";
        Screen s;
        s.Feed(bytes);
        int n = s.Shows("Diskette 2 into drive A.") ? 2 : s.Shows("Diskette 3 into drive A.") ? 3 : 0;
        asked.push_back(n);
        ++prompts;
        if (n) insert(n);
        return "\r";
      });
  EXPECT_EQ(r.exitCode, 0) << r.bytes;
  EXPECT_EQ(asked, (std::vector<int>{2, 3}));
  EXPECT_EQ(ReadFile(root / "c/ZQM/BIN/ONE.TXT"), "one\n");
  EXPECT_EQ(ReadFile(root / "c/ZQM/BIN/TWO.TXT"), "two\n");
  EXPECT_EQ(ReadFile(root / "c/ZQM/DATA/THREE.TXT"), "three\n");
  // The box before the first file and again after each prompt.
  EXPECT_EQ(Count(r.bytes, "Transferring files, please wait..."), 3u);
  // What the user has in front of them at the end: the last box and, above
  // it, the last file's name and the counts.
  Screen end;
  end.Feed(r.bytes);
  EXPECT_TRUE(end.Shows("Transferring files, please wait...")) << r.bytes;
  EXPECT_TRUE(end.Shows("C:ZQM\\DATA\\THREE.TXT")) << r.bytes;
  EXPECT_TRUE(end.Shows("       2 file(s) copied.")) << r.bytes;
  EXPECT_TRUE(end.Shows("       1 file(s) unpacked.")) << r.bytes;
  EXPECT_TRUE(end.cursorVisible);
}

}  // namespace
