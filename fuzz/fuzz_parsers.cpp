// Fuzz target for the readers of outside text that run without a terminal.
// The first byte chooses the reader (its value modulo 5) and gives it options
// (its value divided by 5); the rest is the reader's input:
//   0  ZQMINI's key rewriting of a profile file (the row of ZQMINI's table, or
//      all its rows in turn as the program sets them)
//   1  the status file: a line appended after the last line of an existing file
//   2  INSTALL's arguments (NUL-separated, the first is argument 0): options,
//      program path, source directory and the utility's argument string
//   3  the layer's drive table from OS2_DRIVES, and the calls that answer from it
//   4  the layer's user profile (OS2_USER_INI) and the national time stamp
// Every outcome is allowed but a crash, a hang, a sanitizer report or a broken
// invariant: a rewritten profile keeps every line but the key's, a status file
// keeps its text, the utility gets every argument back, a free= cap holds.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dos/spawn.h"
#include "install.h"
#include "internal/hostpath.h"
#include "profile.h"
#include "support.h"

namespace {

std::string g_root;  // host directory of drive C:, made once per process
std::string g_drives;

constexpr size_t kMaxArgs = 64;
constexpr size_t kMaxDriveTable = 1024;

// ---- host files of the drive ----

void WriteHost(const std::string& name, const uint8_t* data, size_t size) {
  std::string path = g_root + "/" + name;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) abort();
  for (size_t done = 0; done < size;) {
    ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) abort();
    done += (size_t)n;
  }
  close(fd);
}

std::string ReadHost(const std::string& name) {
  std::string path = g_root + "/" + name, text;
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return text;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, (size_t)n);
  close(fd);
  return text;
}

void EmptyDirectory(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    std::string path = dir + "/" + e->d_name;
    chmod(path.c_str(), 0644);
    unlink(path.c_str());
  }
  closedir(d);
}

void RemoveDrive(const std::string& root) {
  EmptyDirectory(root + "/TMP");
  rmdir((root + "/TMP").c_str());
  EmptyDirectory(root);
  rmdir(root.c_str());
}

// The drive's directory goes with the process, whichever way it ends normally.
void RemoveRoot() { RemoveDrive(g_root); }

// A process that did not end normally (a finding, a timeout, a job that
// libFuzzer's -fork stopped) leaves its directory, named after its process
// id: the next process removes those of processes that are gone.
void RemoveLeftDrives(const std::string& base) {
  DIR* d = opendir(base.c_str());
  if (!d) return;
  std::vector<std::string> gone;
  while (dirent* e = readdir(d)) {
    unsigned long pid = 0;
    int end = 0;
    if (sscanf(e->d_name, "fuzz_parsers.%lu.%*6[A-Za-z0-9]%n", &pid, &end) != 1 ||
        e->d_name[end] != 0 || pid == 0)
      continue;
    struct stat st;
    std::string path = base + "/" + e->d_name;
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) continue;
    if (kill((pid_t)pid, 0) != 0 && errno == ESRCH) gone.push_back(path);
  }
  closedir(d);
  for (const auto& path : gone) RemoveDrive(path);
}

// ---- 0: ZQMINI's profile ----

struct ProfileRow {
  PCSZ pszSection;
  PCSZ pszKey;
  PCSZ pszValue;
};

// ZQMINI's rows, with the values of "ZQMINI C:\ZQM C:\ZQM\DICT".
const ProfileRow aRows[] = {
    {"Preferences", "Measurement", "SIXTEENTHS"}, {"Page", "Size", "Letter"},
    {"Preferences", "DocPath", "C:\\ZQM"},        {"Preferences", "MacroPath", "C:\\ZQM"},
    {"Preferences", "DictPath", "C:\\ZQM\\DICT"}, {"Preferences", "LibPath", "C:\\ZQM\\DICT"},
    {"PIM", "PIMInitPath", "C:\\ZQM\\DICT"},      {"PIM", "PIMInitFile", "ZQMPIM.INI"},
};
constexpr size_t kRows = sizeof aRows / sizeof aRows[0];

// What opening a text file for update leaves of it: a final Ctrl-Z goes.
std::string WithoutFinalCtrlZ(std::string raw) {
  if (!raw.empty() && raw.back() == 0x1A) raw.pop_back();
  return raw;
}

// The lines of a profile as the C runtime's text mode shows them (CR LF read
// as LF, a Ctrl-Z that is the last byte ends the text), without their ends.
std::vector<std::string> TextLines(const std::string& raw) {
  std::vector<std::string> lines;
  std::string line;
  bool open = false;
  for (size_t i = 0; i < raw.size(); i++) {
    char c = raw[i];
    if (c == 0x1A && i + 1 == raw.size()) break;
    if (c == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
      open = false;
      continue;
    }
    line += c;
    open = true;
  }
  if (open) lines.push_back(line);
  return lines;
}

bool StartsWithKey(const std::string& line, PCSZ pszKey) {
  size_t cch = strlen(pszKey);
  if (line.size() <= cch || line[cch] != '=') return false;
  for (size_t i = 0; i < cch; i++) {
    unsigned char a = (unsigned char)line[i], b = (unsigned char)pszKey[i];
    if (a >= 'a' && a <= 'z') a = (unsigned char)(a - 'a' + 'A');
    if (b >= 'a' && b <= 'z') b = (unsigned char)(b - 'a' + 'A');
    if (a != b) return false;
  }
  return true;
}

// One key set: the profile is either as it was (but for a final Ctrl-Z), or
// every line is as it was but at most one, the key's, which now reads
// KEY=VALUE; each line ends with CR LF.
void RewriteRow(const ProfileRow& row) {
  std::string before = WithoutFinalCtrlZ(ReadHost("VELMORAS.INI"));
  ULONG rc = RewriteProfileKey(row.pszSection, row.pszKey, row.pszValue, "C:\\VELMORAS.INI");
  std::string after = ReadHost("VELMORAS.INI");
  if (rc == PRK_NO_SECTION || rc == PRK_NO_KEY) {
    if (after != before) abort();
    return;
  }
  if (rc != PRK_OK) abort();
  std::vector<std::string> oldLines = TextLines(before), newLines = TextLines(after);
  if (oldLines.size() != newLines.size()) abort();
  std::string keyLine = std::string(row.pszKey) + "=" + row.pszValue, expected;
  int cChanged = 0;
  for (size_t i = 0; i < newLines.size(); i++) {
    if (newLines[i] != oldLines[i]) {
      if (++cChanged > 1 || newLines[i] != keyLine || !StartsWithKey(oldLines[i], row.pszKey))
        abort();
    }
    expected += newLines[i] + "\r\n";
  }
  if (after != expected) abort();
}

void FuzzProfile(unsigned opts, const uint8_t* data, size_t size) {
  WriteHost("VELMORAS.INI", data, size);
  if (opts & 8) {
    for (const ProfileRow& row : aRows) RewriteRow(row);
  } else {
    RewriteRow(aRows[opts % kRows]);
  }
  EmptyDirectory(g_root + "/TMP");  // a backup kept after a lost profile
}

// ---- 1: the status file ----

void FuzzStatusFile(unsigned opts, const uint8_t* data, size_t size) {
  static const char szMessage[] = "KLVIE605: Out of hard disk space.";
  WriteHost("STATUS.LOG", data, size);
  std::string before((const char*)data, size);
  std::string tail;
  APIRET rc = NO_ERROR;
  if (opts & 1) {
    CHAR szText[sizeof szMessage + 2];
    strcpy(szText, szMessage);
    WriteStatusLine("C:\\STATUS.LOG", szText);
    tail = std::string("  ") + szMessage + "\r\n\r\n";
  } else {
    rc = AppendTextLine("C:\\STATUS.LOG", szMessage);
    tail = std::string("\r\n") + szMessage + "\r\n";
  }
  std::string after = ReadHost("STATUS.LOG");
  // A file of one or two line ends only is left as it is: the rule would
  // start the new text before the file's start (a negative seek).
  bool fLineEndsOnly = !before.empty() && before.size() <= 2 &&
                       before.find_first_not_of("\r\n") == std::string::npos;
  if (fLineEndsOnly) {
    if (after != before || ((opts & 1) == 0 && rc != ERROR_NEGATIVE_SEEK)) abort();
    return;
  }
  if (rc != NO_ERROR) abort();
  // The old text, up to its last byte that is not a line end, stays; of the
  // line ends after it at most three are written over.
  size_t cchText = before.find_last_not_of("\r\n");
  cchText = cchText == std::string::npos ? 0 : cchText + 1;
  if (after.compare(0, cchText, before, 0, cchText) != 0) abort();
  if (after.size() < tail.size() ||
      after.compare(after.size() - tail.size(), tail.size(), tail) != 0)
    abort();
  if (opts & 1) return;
  size_t start = after.size() - tail.size();
  if (start < cchText || start > before.size() || before.size() - start > 3 ||
      after.compare(0, start, before, 0, start) != 0)
    abort();
}

// ---- 2: INSTALL's arguments ----

bool IsUnattendedSwitch(const std::string& arg) {
  return arg.size() == 2 && (arg[0] == '/' || arg[0] == '-') && (arg[1] == 'x' || arg[1] == 'X');
}

void FuzzArguments(unsigned opts, const uint8_t* data, size_t size) {
  std::vector<std::string> args(1);
  for (size_t i = 0; i < size; i++) {
    if (data[i] != 0) {
      args.back() += (char)data[i];
    } else {
      if (args.size() == kMaxArgs) break;
      args.emplace_back();
    }
  }
  std::vector<PSZ> argv;
  for (auto& a : args) argv.push_back(a.data());
  ULONG argc = (ULONG)argv.size();

  InstallOptions options;
  memset(&options, 0x55, sizeof options);
  ParseArguments(argc, argv.data(), &options);
  if (options.fsFlags & ~OPT_UNATTENDED) abort();
  if (!memchr(options.szStatusFile, 0, sizeof options.szStatusFile)) abort();
  bool fUnattended = false;
  for (size_t i = 1; i < args.size(); i++) fUnattended = fUnattended || IsUnattendedSwitch(args[i]);
  if (((options.fsFlags & OPT_UNATTENDED) != 0) != fUnattended) abort();

  auto pszFull = std::make_unique<CHAR[]>(CCH_PATHBUF);
  auto pszSource = std::make_unique<CHAR[]>(CCH_PATHBUF);
  MakeFullPath(argv[0], pszFull.get());
  MakeSourceDir(pszFull.get(), pszSource.get());
  PCSZ pszSourceDir = (opts & 1) ? "D:\\MY MEDIUM" : pszSource.get();

  PSZ pszArgs = BuildUtilityArgs(pszSourceDir, argc, argv.data(), fUnattended);
  if (!pszArgs) abort();
  if (strlen(pszArgs) + 1 > UtilityArgsSize(pszSourceDir, argc, argv.data())) abort();
  // The platform's names hold no quote, and the program path that the layer
  // gives starts with its drive and has no empty component, so that a source
  // directory with a blank (quoted) never ends in a backslash. With such a
  // source directory the utility gets every argument back.
  std::string source = pszSourceDir;
  bool fBlank = source.find_first_of(" \t") != std::string::npos;
  if (source.size() >= 2 && isalpha((unsigned char)source[0]) && source[1] == ':' &&
      source.find('"') == std::string::npos && !(fBlank && source.back() == '\\')) {
    std::vector<std::string> expected = {"/4=" + source};
    bool fSlashX = false;
    for (size_t i = 1; i < args.size(); i++) {
      expected.push_back(args[i]);
      fSlashX = fSlashX || (args[i].size() == 2 && args[i][0] == '/' && (args[i][1] | 0x20) == 'x');
    }
    if (fUnattended && !fSlashX) expected.push_back("/x");
    if (os2::SplitArguments(pszArgs) != expected) abort();
  }
  free(pszArgs);
}

// ---- 3: the drive table ----

void FuzzDriveTable(const uint8_t* data, size_t size) {
  size_t cch = strnlen((const char*)data, size < kMaxDriveTable ? size : kMaxDriveTable);
  std::string value((const char*)data, cch);
  setenv("OS2_DRIVES", value.c_str(), 1);
  const std::vector<os2::Drive>& table = os2::DriveTable();
  if (table.size() > 26) abort();
  ULONG ulMap = 0;
  for (const os2::Drive& d : table) {
    if (d.letter < 'A' || d.letter > 'Z' || (ulMap & (1u << (d.letter - 'A')))) abort();
    ulMap |= 1u << (d.letter - 'A');
    const std::string& dir = d.hostDir;
    if (dir.empty() || dir[0] != '/' || (dir.size() > 1 && dir.back() == '/')) abort();
  }

  ULONG ulDisk = 0, ulLogical = 0;
  if (DosQueryCurrentDisk(&ulDisk, &ulLogical) != NO_ERROR || ulLogical != ulMap) abort();
  if ((ulDisk == 0) != table.empty()) abort();
  if (ulDisk != 0 && !os2::FindDrive((char)('A' + ulDisk - 1))) abort();
  BYTE abDir[CCHMAXPATH];
  ULONG cbDir = sizeof abDir;
  APIRET rc = DosQueryCurrentDir(0, abDir, &cbDir);
  if (rc == NO_ERROR ? strlen((PCSZ)abDir) + 1 != cbDir
                    : rc != ERROR_BUFFER_OVERFLOW && (rc != ERROR_INVALID_DRIVE || !table.empty()))
    abort();

  for (const os2::Drive& d : table) {
    FSALLOCATE fa;
    if (DosQueryFSInfo((ULONG)(d.letter - 'A' + 1), FSIL_ALLOC, &fa, sizeof fa) == NO_ERROR) {
      unsigned long long avail = (unsigned long long)fa.cUnitAvail * fa.cSectorUnit * fa.cbSector;
      if (fa.cUnitAvail > fa.cUnit || (d.hasFreeCap && avail > d.freeCap)) abort();
    }
    std::string platformPath = os2::PlatformPathOf(d.hostDir);
    if (platformPath.size() < 3 || platformPath[1] != ':' || platformPath[2] != '\\') abort();
  }
}

// ---- 4: the user profile ----

void FuzzUserProfile(unsigned opts, const uint8_t* data, size_t size) {
  static const ULONG acbBuffer[] = {1, 2, 4, 16, 256};
  static const struct {
    HINI hini;
    PCSZ pszApp;
    PCSZ pszKey;
  } aQueries[] = {{HINI_USERPROFILE, "PM_National", "sDate"},
                  {HINI_USERPROFILE, "PM_National", "sTime"},
                  {HINI_PROFILE, "pm_national", "STIME"},
                  {HINI_SYSTEMPROFILE, "PM_National", "sDate"}};
  WriteHost("USER.INI", data, size);
  setenv("OS2_USER_INI", (g_root + "/USER.INI").c_str(), 1);
  ULONG cb = acbBuffer[opts % 5];
  for (const auto& q : aQueries) {
    // Exactly as large as said, so that a byte beyond it is a report.
    auto pBuffer = std::make_unique<CHAR[]>(cb);
    ULONG cbCopied = PrfQueryProfileString(q.hini, q.pszApp, q.pszKey, "-", pBuffer.get(), cb);
    if (cbCopied < 1 || cbCopied > cb || strnlen(pBuffer.get(), cb) != cbCopied - 1) abort();
  }

  NationalSeparators separators;
  memset(&separators, 0x55, sizeof separators);
  QueryNationalSeparators(&separators);
  if (!memchr(separators.szDateSeparator, 0, sizeof separators.szDateSeparator) ||
      !memchr(separators.szTimeSeparator, 0, sizeof separators.szTimeSeparator))
    abort();
  // A clock reading: 2027-12-31 23:59:59.99.
  DATETIME dt = {23, 59, 59, 99, 31, 12, 2027, 0, 0};
  auto pszStamp = std::make_unique<CHAR[]>(CCH_TIMESTAMP_MIN);
  FormatTimeStamp(&dt, &separators, pszStamp.get());
  unsetenv("OS2_USER_INI");
}

}  // namespace

// The layer makes argument 0 the platform path of the program, while libFuzzer
// starts itself again by it (-fork, -jobs): fuzz/run starts the target with a
// drive table that holds no drive around it, so argument 0 stays the host's.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  struct stat st;
  std::string base = stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) ? "/dev/shm" : "/tmp";
  RemoveLeftDrives(base);
  std::string tmpl = base + "/fuzz_parsers." + std::to_string(getpid()) + ".XXXXXX";
  if (!mkdtemp(tmpl.data())) abort();
  g_root = tmpl;
  atexit(RemoveRoot);
  if (mkdir((g_root + "/TMP").c_str(), 0755) != 0) abort();
  g_drives = "C:=" + g_root;
  setenv("OS2_DRIVES", g_drives.c_str(), 1);
  setenv("TMP", "C:\\TMP", 1);
  // A store of shared variables of this process's own, none in the environment.
  setenv("OS2_INSTANCE", ("fuzz_parsers." + std::to_string(getpid())).c_str(), 1);
  unsetenv("REMOTE_INSTALL_STATE");
  unsetenv("OS2_USER_INI");
  unsetenv("OS2_FAULTS");
  // ZQMINI's message boxes are headless: without a terminal on standard
  // output they write to standard error (fuzz/run passes -close_fd_mask=2).
  if (isatty(STDOUT_FILENO)) {
    int fd = open("/dev/null", O_WRONLY);
    if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) abort();
    close(fd);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  unsigned parser = data[0] % 5, opts = data[0] / 5;
  data++;
  size--;
  setenv("OS2_DRIVES", g_drives.c_str(), 1);
  switch (parser) {
    case 0: FuzzProfile(opts, data, size); break;
    case 1: FuzzStatusFile(opts, data, size); break;
    case 2: FuzzArguments(opts, data, size); break;
    case 3: FuzzDriveTable(data, size); break;
    case 4: FuzzUserProfile(opts, data, size); break;
  }
  return 0;
}
