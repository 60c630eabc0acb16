// Running INSTALL end to end: installation media in scratch directories, runs
// with a drive table of their own (headless, or on a pseudo-terminal whose
// screen is read back), and the 16-bit exit code through the layer's result
// channel.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace install_test {

namespace fs = std::filesystem;

inline std::string Bin(const char* name) { return std::string(OS2_BIN_DIR) + "/" + name; }

inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline bool Exists(const std::string& path) {
  struct stat sb;
  return lstat(path.c_str(), &sb) == 0;
}

// A scratch directory, removed with everything in it (read-only files too).
struct Scratch {
  std::string dir;
  explicit Scratch(const char* tag) {
    std::string tmpl = std::string("/tmp/test_install_") + tag + ".XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    dir = mkdtemp(buf.data());
  }
  ~Scratch() { std::system(("chmod -R u+rwx '" + dir + "' 2>/dev/null; rm -rf '" + dir + "'").c_str()); }
  std::string Sub(const std::string& name) const {
    std::string p = dir + "/" + name;
    fs::create_directories(p);
    return p;
  }
};

// Everything about a tree that a run could change, links not followed: for
// each entry its name, mode, owner, dates, size, contents (as a hash, which
// keeps a report of differences short) or link target, and extended
// attributes. Without `allDates`, what two runs that make the same tree agree
// on: the times of changes and of directories are left out.
inline void SnapshotInto(const std::string& path, const std::string& name, bool allDates,
                         std::ostringstream& out) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    out << name << " missing\n";
    return;
  }
  out << name << " " << std::oct << st.st_mode << std::dec << " " << st.st_uid << " ";
  if (allDates || S_ISREG(st.st_mode)) out << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec << " ";
  if (allDates) out << st.st_ctim.tv_sec << "." << st.st_ctim.tv_nsec << " ";
  std::error_code ec;
  if (!S_ISDIR(st.st_mode)) out << st.st_size << " ";
  if (S_ISREG(st.st_mode)) out << std::hash<std::string>{}(Slurp(path));
  if (S_ISLNK(st.st_mode)) out << fs::read_symlink(path, ec).string();
  char names[4096];
  ssize_t n = llistxattr(path.c_str(), names, sizeof names);
  for (ssize_t i = 0; i < n; i += static_cast<ssize_t>(std::strlen(names + i)) + 1) {
    char value[4096];
    ssize_t v = lgetxattr(path.c_str(), names + i, value, sizeof value);
    out << " [" << names + i << "=" << std::string(value, v > 0 ? static_cast<size_t>(v) : 0) << "]";
  }
  out << "\n";
  if (!S_ISDIR(st.st_mode)) return;
  std::vector<std::string> entries;
  for (const auto& e : fs::directory_iterator(path, ec)) entries.push_back(e.path().filename());
  std::sort(entries.begin(), entries.end());
  for (const auto& e : entries) SnapshotInto(path + "/" + e, name + "/" + e, allDates, out);
}

inline std::string Snapshot(const std::string& root, bool allDates = true) {
  std::ostringstream out;
  SnapshotInto(root, "", allDates, out);
  return out.str();
}

// INSTALL.IN_ of the sample medium, packed once per test program by our own
// packer: the stand-in utility as ZQMIDLDS.EXE and a text file.
inline const std::string& SamplePackedFile() {
  static Scratch stage("packed");
  static std::string packed = [] {
    std::string s = stage.dir;
    fs::copy_file(Bin("sample_utility"), s + "/ZQMIDLDS.EXE");
    Write(s + "/README.TXT", "Sample medium for the end-to-end tests.\r\n");
    std::string cmd = "cd '" + s + "' && '" + Bin("MKPACKED") + "' '" + s +
                      "/INSTALL.IN_' ZQMIDLDS.EXE README.TXT >/dev/null";
    if (std::system(cmd.c_str()) != 0) return std::string();
    return s + "/INSTALL.IN_";
  }();
  return packed;
}

// A medium directory: a copy of INSTALL as INSTALL.EXE, and the sample
// INSTALL.IN_ unless told otherwise.
inline void MakeMedium(const std::string& dir, bool withPacked = true) {
  fs::create_directories(dir);
  fs::copy_file(Bin("INSTALL"), dir + "/INSTALL.EXE", fs::copy_options::overwrite_existing);
  if (withPacked) fs::copy_file(SamplePackedFile(), dir + "/INSTALL.IN_", fs::copy_options::overwrite_existing);
}

// INSTALL.IN_ as a pipe, a medium as slow as the test wants: the unpacker's
// reads wait for what the test writes, and the file ends when the test closes
// it. Meanwhile the real unpacker runs and can be watched or ended from
// outside. The test holds the pipe open for reading and writing, so opening it
// never waits, whoever opens it first.
struct PackedPipe {
  std::string path;
  int fd = -1;
  explicit PackedPipe(const std::string& medium) : path(medium + "/INSTALL.IN_") {
    if (mkfifo(path.c_str(), 0644) == 0) fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  }
  ~PackedPipe() { Close(); }
  PackedPipe(const PackedPipe&) = delete;
  PackedPipe& operator=(const PackedPipe&) = delete;
  // Waits until the process running the host program file `program` has the
  // pipe open; its pid, or -1 after timeoutSec.
  pid_t WaitForReader(const std::string& program, int timeoutSec = 30) const;
  // Writes bytes as the reader takes them; false when they are not all taken
  // within timeoutSec (the reader is gone: the pipe's own read end keeps the
  // write from failing, so it is not waited for without end).
  bool Feed(const std::string& bytes, int timeoutSec = 30) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSec);
    size_t at = 0;
    while (fd >= 0 && at < bytes.size() && std::chrono::steady_clock::now() < deadline) {
      ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
      if (n > 0) {
        at += static_cast<size_t>(n);
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        break;
      } else {
        struct pollfd p {fd, POLLOUT, 0};
        poll(&p, 1, 50);
      }
    }
    return at == bytes.size();
  }
  // The end of the file, as the unpacker reads it.
  void Close() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
};

// The process that runs the host program file `program`, or -1.
inline pid_t ProcessOf(const std::string& program) {
  std::error_code ec;
  fs::path want = fs::weakly_canonical(program, ec);
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec2;
    if (fs::read_symlink(e.path() / "exe", ec2) == want) return static_cast<pid_t>(std::stol(name));
  }
  return -1;
}

inline pid_t PackedPipe::WaitForReader(const std::string& program, int timeoutSec) const {
  std::error_code ec;
  fs::path pipe = fs::weakly_canonical(path, ec);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSec);
  while (std::chrono::steady_clock::now() < deadline) {
    pid_t pid = ProcessOf(program);
    if (pid > 0) {
      for (const auto& f : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code ec2;
        if (fs::read_symlink(f.path(), ec2) == pipe) return pid;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

struct RunResult {
  bool exited = false;
  int signal = 0;
  unsigned code = 0;  // all 16 bits, read from the result channel
  int hostStatus = -1;
  std::string out, err;
};

// Variables of the test's own environment that would change a run.
inline bool IsRunVariable(const char* entry) {
  static const char* const names[] = {"OS2_DRIVES=", "OS2_FAULTS=", "OS2_INSTANCE=", "OS2_RESULT_CHANNEL=",
                                      "REMOTE_INSTALL_STATE=", "KLVINSTDIR=", "SAMPLE_RESULT=", "VERIDERO=",
                                      "TERM=", "OS2_USER_INI=", "OS2_CODEPAGE="};
  for (const char* n : names)
    if (std::strncmp(entry, n, std::strlen(n)) == 0) return true;
  return false;
}

inline std::vector<std::string> ChildEnvironment(const std::map<std::string, std::string>& vars) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e)
    if (!IsRunVariable(*e)) env.push_back(*e);
  for (const auto& [k, v] : vars) env.push_back(k + "=" + v);
  return env;
}

// Builds argv/envp and, after fork, adds the result channel; exec or _exit.
struct Exec {
  std::vector<std::string> args, env;
  int channelWrite = -1;
  [[noreturn]] void InChild() {
    fcntl(channelWrite, F_SETFD, 0);
    env.push_back("OS2_RESULT_CHANNEL=" + std::to_string(channelWrite) + "," + std::to_string(getpid()));
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
};

inline void FinishResult(RunResult& r, int status, int channelRead) {
  uint32_t reported = 0;
  fcntl(channelRead, F_SETFL, O_NONBLOCK);
  bool have = read(channelRead, &reported, sizeof reported) == static_cast<ssize_t>(sizeof reported);
  close(channelRead);
  r.hostStatus = status;
  if (WIFEXITED(status)) {
    r.exited = true;
    r.code = static_cast<unsigned>(WEXITSTATUS(status));
    if (have && (reported & 0xff) == r.code) r.code = reported & 0xffff;
  } else if (WIFSIGNALED(status)) {
    r.signal = WTERMSIG(status);
  }
}

// Waits for pid, killing it after timeoutSec; false when it had to be killed.
inline bool WaitChild(pid_t pid, int* status, int timeoutSec = 60) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSec);
  for (;;) {
    pid_t r = waitpid(pid, status, WNOHANG);
    if (r == pid) return true;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, status, 0);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Runs a program headless: standard input empty, output and errors kept; a
// program still running after timeoutSec is killed.
inline RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& vars, const std::string& cwd = "/",
                     int timeoutSec = 60) {
  Scratch io("io");
  Exec ex;
  ex.args.push_back(program);
  ex.args.insert(ex.args.end(), args.begin(), args.end());
  ex.env = ChildEnvironment(vars);
  int ch[2];
  if (pipe2(ch, O_CLOEXEC) != 0) return {};
  ex.channelWrite = ch[1];
  std::string outPath = io.dir + "/out", errPath = io.dir + "/err";
  pid_t pid = fork();
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    ex.InChild();
  }
  close(ch[1]);
  RunResult r;
  int status = 0;
  bool finished = WaitChild(pid, &status, timeoutSec);
  FinishResult(r, status, ch[0]);
  r.out = Slurp(outPath);
  r.err = Slurp(errPath);
  if (!finished) r.err += "\n[killed after the time limit]";
  return r;
}

// The terminal as the programs draw it: an 80 x 25 grid read back from the
// output stream (cursor moves, clears, colours ignored, UTF-8 text).
struct Screen {
  static constexpr int kRows = 25, kCols = 80;  // the size unless another is given
  int rows = kRows, cols = kCols;
  std::vector<std::vector<std::string>> cells;
  int row = 0, col = 0, bells = 0;
  std::string pending;  // an incomplete sequence or character
  Screen(int r = kRows, int c = kCols) : rows(r), cols(c) { Clear(); }
  void Clear() { cells.assign(rows, std::vector<std::string>(cols, " ")); }
  void Put(const std::string& glyph) {
    if (row >= 0 && row < rows && col >= 0 && col < cols) cells[row][col] = glyph;
    ++col;
  }
  void Feed(const std::string& bytes) {
    pending += bytes;
    size_t i = 0;
    while (i < pending.size()) {
      unsigned char c = static_cast<unsigned char>(pending[i]);
      if (c == 0x1b) {
        if (i + 1 >= pending.size()) break;
        if (pending[i + 1] != '[') {
          i += 2;
          continue;
        }
        size_t j = i + 2;
        while (j < pending.size() && (std::isdigit(static_cast<unsigned char>(pending[j])) || pending[j] == ';' ||
                                      pending[j] == '?'))
          ++j;
        if (j >= pending.size()) break;
        std::string params = pending.substr(i + 2, j - i - 2);
        char fin = pending[j];
        if (fin == 'H' || fin == 'f') {
          int r = 1, cc = 1;
          std::sscanf(params.c_str(), "%d;%d", &r, &cc);
          row = r - 1;
          col = cc - 1;
        } else if (fin == 'J') {
          Clear();
        } else if (fin == 'K') {
          for (int k = col; k < cols && row >= 0 && row < rows; ++k) cells[row][k] = " ";
        }
        i = j + 1;
      } else if (c == '\r') {
        col = 0;
        ++i;
      } else if (c == '\n') {
        ++row;
        if (row >= rows) row = rows - 1;
        ++i;
      } else if (c == '\a') {
        ++bells;
        ++i;
      } else if (c == '\b') {
        if (col > 0) --col;
        ++i;
      } else if (c < 0x20) {
        ++i;
      } else {
        size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (i + n > pending.size()) break;
        Put(pending.substr(i, n));
        i += n;
      }
    }
    pending.erase(0, i);
  }
  std::string Row(int r) const {
    std::string s;
    for (const auto& g : cells[r]) s += g;
    return s;
  }
  std::string Text() const {
    std::string s;
    for (int r = 0; r < rows; ++r) s += Row(r) + "\n";
    return s;
  }
  // Row and cell column where text (plain ASCII) begins, or false.
  bool Find(const std::string& text, int* r, int* c) const {
    for (int rr = 0; rr < rows; ++rr)
      for (int cc = 0; cc + static_cast<int>(text.size()) <= cols; ++cc) {
        bool match = true;
        for (size_t k = 0; k < text.size() && match; ++k) match = cells[rr][cc + k] == std::string(1, text[k]);
        if (match) {
          *r = rr;
          *c = cc;
          return true;
        }
      }
    return false;
  }
  bool Contains(const std::string& text) const {
    int r, c;
    return Find(text, &r, &c);
  }
};

// A program on a pseudo-terminal of 80 x 25 cells, or of the size given.
struct PtyRun {
  pid_t pid = -1;
  int master = -1;
  int channelRead = -1;
  Screen screen;
  std::string raw;  // everything the program wrote
  RunResult result;
  bool ended = false;

  PtyRun(const std::string& program, const std::vector<std::string>& args,
         std::map<std::string, std::string> vars, int rows = Screen::kRows,
         int cols = Screen::kCols)
      : screen(rows, cols) {
    vars["TERM"] = "xterm";
    Exec ex;
    ex.args.push_back(program);
    ex.args.insert(ex.args.end(), args.begin(), args.end());
    ex.env = ChildEnvironment(vars);
    int ch[2];
    if (pipe2(ch, O_CLOEXEC) != 0) return;
    ex.channelWrite = ch[1];
    struct winsize ws {};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid == 0) ex.InChild();
    close(ch[1]);
    channelRead = ch[0];
  }
  ~PtyRun() {
    if (!ended && pid > 0) {
      kill(pid, SIGKILL);
      int st;
      waitpid(pid, &st, 0);
    }
    if (master >= 0) close(master);
    if (channelRead >= 0) close(channelRead);
  }
  // Reads what is there, waiting up to ms for the first bytes.
  void Pump(int ms) {
    struct pollfd p {master, POLLIN, 0};
    while (poll(&p, 1, ms) > 0) {
      char buf[4096];
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      raw.append(buf, static_cast<size_t>(n));
      screen.Feed(std::string(buf, static_cast<size_t>(n)));
      ms = 0;
    }
  }
  // Waits until the screen holds text; false after timeoutSec.
  bool WaitFor(const std::string& text, int timeoutSec = 30) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSec);
    while (std::chrono::steady_clock::now() < deadline) {
      Pump(20);
      if (screen.Contains(text)) return true;
      if (Exited()) {
        Pump(0);
        return screen.Contains(text);
      }
    }
    return false;
  }
  void Send(const std::string& keys) {
    ssize_t n = write(master, keys.data(), keys.size());
    (void)n;
  }
  // Resizes the terminal (the program gets its SIGWINCH); the screen read back
  // starts anew at the new size, as the program draws it all again.
  void Resize(int rows, int cols) {
    Pump(0);
    struct winsize ws {};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    ioctl(master, TIOCSWINSZ, &ws);
    screen = Screen(rows, cols);
  }
  bool Exited() {
    if (ended) return true;
    int st = 0;
    if (waitpid(pid, &st, WNOHANG) == pid) {
      ended = true;
      FinishResult(result, st, channelRead);
      channelRead = -1;
    }
    return ended;
  }
  // Waits for the end, pressing `key` every half second meanwhile when given
  // (a key typed while the program is not reading is simply lost).
  bool WaitExit(int timeoutSec = 30, const std::string& key = {}) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSec);
    auto nextKey = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < deadline) {
      Pump(20);
      if (Exited()) {
        Pump(50);
        return true;
      }
      if (!key.empty() && std::chrono::steady_clock::now() >= nextKey) {
        Send(key);
        nextKey = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
      }
    }
    return false;
  }
};

}  // namespace install_test
