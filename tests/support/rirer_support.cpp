/*
 * Starts programs under test with their three standard streams on pipes, handles scratch files,
 * and builds packed files byte by byte. A run forks, feeds input and gathers both outputs in one
 * poll loop, then reaps the child and turns its status into one number. The packed-file writer
 * appends to a string: fields whose value is not yet known go in as zero and are patched once the
 * offset is reached. Data and attribute lists pass through the same literal encoder, and
 * multi-byte header fields are little-endian.
 */
#include "support/rirer_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace rirer_test {

std::string BinPath(const char* name) { return std::string(OS2_BIN_DIR) + "/" + name; }

time_t MTime(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mtime : -1;
}

std::string GetEa(const std::string& path, const char* name) {
  char buf[4096];
  ssize_t n = getxattr(path.c_str(), name, buf, sizeof buf);
  return n < 0 ? std::string("<none>") : std::string(buf, static_cast<size_t>(n));
}

std::string Counts(int copied, int unpacked) {
  char buf[128];
  snprintf(buf, sizeof buf, "%8d file(s) copied.\n%8d file(s) unpacked.\n", copied, unpacked);
  return buf;
}

RunResult RunProgram(const std::string& prog, const std::vector<std::string>& args,
              const std::string& cwd, const std::vector<std::string>& env,
              const std::string& input) {
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    std::string s(*e);
    bool replaced = false;
    // The compared prefix includes the '=', so an added "PATH=x" replaces PATH but leaves PATHEXT
    // alone.
    for (const auto& add : env)
      if (s.substr(0, s.find('=') + 1) == add.substr(0, add.find('=') + 1)) replaced = true;
    if (!replaced) envs.push_back(s);
  }
  for (const auto& add : env) envs.push_back(add);
  std::vector<char*> argv{const_cast<char*>(prog.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // These pointers lead into the strings of envs, which must not change from here until the fork.
  std::vector<char*> envp;
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);

  int in[2], out[2], err[2];
  RunResult r;
  if (pipe(in) || pipe(out) || pipe(err)) return r;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // The child must drop its copy of in[1] too, or it would never see end of file on its standard
    // input.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    // execve searches no PATH, and a relative prog is resolved after the chdir, so against cwd.
    // Exit code 127 means the program could not be started, 126 that cwd could not be entered.
    execve(prog.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  // While the parent held the write ends of out and err, reading them would never reach end of
  // file and the loop below would not finish.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  size_t written = 0;
  if (input.empty()) {
    close(in[1]);
    in[1] = -1;
  } else {
    // A blocking write of long input could stall here while the child itself waits for its full
    // output pipe to be emptied.
    fcntl(in[1], F_SETFL, O_NONBLOCK);
  }
  bool outOpen = true, errOpen = true;
  while (outOpen || errOpen) {
    // poll skips negative descriptors and sets their revents to 0, so a finished stream drops out
    // without moving the others.
    pollfd p[3] = {{outOpen ? out[0] : -1, POLLIN, 0},
                   {errOpen ? err[0] : -1, POLLIN, 0},
                   {in[1], POLLOUT, 0}};
    int n = poll(p, in[1] >= 0 ? 3 : 2, -1);
    if (n < 0) continue;
    char buf[4096];
    for (int i = 0; i < 2; ++i) {
      if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t k = read(p[i].fd, buf, sizeof buf);
      if (k > 0) {
        (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(k));
      } else {
        (i == 0 ? outOpen : errOpen) = false;
      }
    }
    if (in[1] >= 0 && (p[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t k = write(in[1], input.data() + written, input.size() - written);
      if (k > 0) written += static_cast<size_t>(k);
      // A failed write ends the feeding, for instance when the child has closed its input. Closing
      // the pipe is what tells the child that the input is complete.
      if (k < 0 || written == input.size()) {
        close(in[1]);
        in[1] = -1;
      }
    }
  }
  if (in[1] >= 0) close(in[1]);
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by signal 9 gives 128 + 9 = 137.
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

std::string MakeScratchDir(const char* tag) {
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/rirer-" + tag + "-XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  // mkdtemp writes the final name over the X's, hence the writable copy. An empty string means
  // that no directory was made.
  if (!mkdtemp(buf.data())) return {};
  return buf.data();
}

bool HostKeepsEas(const std::string& dir) {
  std::string probe = dir + "/.probe";
  WriteFile(probe, "");
  bool keeps = setxattr(probe.c_str(), "user.t", "1", 1, 0) == 0;
  unlink(probe.c_str());
  return keeps;
}

void RemoveTree(const std::string& path) {
  struct stat st;
  // lstat keeps a symbolic link from being followed: the link is unlinked and its target stays.
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    // Entries of a directory without write permission could not be removed.
    chmod(path.c_str(), 0755);
    for (const auto& n : ListDir(path)) RemoveTree(path + "/" + n);
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> ListDir(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* d = opendir(path.c_str())) {
    while (dirent* e = readdir(d))
      if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.push_back(e->d_name);
    closedir(d);
  }
  // readdir promises no order, and sorting makes results comparable. A directory that cannot be
  // opened gives an empty list.
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

void Put16(std::string& s, uint16_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>(v >> 8);
}
void Put32(std::string& s, uint32_t v) {
  Put16(s, static_cast<uint16_t>(v));
  Put16(s, static_cast<uint16_t>(v >> 16));
}
void Set32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The leading length counts its own four bytes: one attribute "A" with value "x" makes 4 + 4 + 2 +
// 1 = 11 bytes. The name length has one byte and the value length two, which limits them to 255
// and 65535.
std::string EaList(const Member& m) {
  std::string l;
  Put32(l, 0);
  for (const auto& [n, v] : m.eas) {
    l += static_cast<char>(m.criticalEas ? 0x80 : 0);
    l += static_cast<char>(n.size());
    Put16(l, static_cast<uint16_t>(v.size()));
    l += n;
    l += '\0';
    l += v;
  }
  Set32(l, 0, static_cast<uint32_t>(l.size()));
  return l;
}

void Align(std::string& s, size_t runStart) {
  while ((s.size() - runStart) % 4) s += '\0';
}

}  // namespace

// Codes are 12 bits wide, byte value plus one, since 0 is the end code. Two codes share three
// bytes: "A" becomes 0x042 and 0x000, written 04 20 00. Empty data still yields the end code, 00
// 00.
std::string EncodeLiterals(const std::string& data) {
  std::vector<uint16_t> codes;
  for (unsigned char c : data) codes.push_back(static_cast<uint16_t>(c + 1));
  codes.push_back(0);
  std::string out;
  for (size_t i = 0; i < codes.size(); i += 2) {
    uint16_t a = codes[i];
    out += static_cast<char>(a >> 4);
    if (i + 1 < codes.size()) {
      uint16_t b = codes[i + 1];
      out += static_cast<char>(((a & 0xF) << 4) | (b >> 8));
      out += static_cast<char>(b & 0xFF);
    } else {
      out += static_cast<char>((a & 0xF) << 4);  // the end code stops after two bytes
    }
  }
  return out;
}

std::string PackMembers(const std::vector<Member>& members, uint16_t ver) {
  std::string f;
  if (ver != 0xFFFE) {
    // The single-member layouts use the first member only; at() throws when the list is empty.
    const Member& m = members.at(0);
    Put16(f, 0x96A5);
    Put16(f, ver);
    Put16(f, m.date);
    Put16(f, m.time);
    Put16(f, m.attribute);
    if (ver == 0xFFFF) {
      size_t eaAt = f.size();
      Put32(f, 0);
      f += static_cast<char>(m.criticalEas ? 1 : 0);
      f += m.name;
      f += '\0';
      f += EncodeLiterals(m.data);
      if (!m.eas.empty()) {
        // The offset counts from the start of the file and stays 0 for a member without
        // attributes.
        Set32(f, eaAt, static_cast<uint32_t>(f.size()));
        f += EncodeLiterals(EaList(m));
      }
    } else {
      // This layout has a fixed 13-byte name field, so at most 12 characters and a NUL; attributes
      // are not written.
      std::string name = m.name.substr(0, 12);
      name.resize(13, '\0');
      f += name;
      f += EncodeLiterals(m.data);
    }
    return f;
  }
  size_t runStart = 0;
  size_t prevNext = 0;
  for (size_t i = 0; i < members.size(); ++i) {
    const Member& m = members[i];
    if (i > 0) {
      Align(f, runStart);
      // Links the previous header to this one. The last member's link keeps its 0, which ends the
      // chain.
      Set32(f, prevNext, static_cast<uint32_t>(f.size()));
    }
    // The fixed header fields take 26 bytes. For the name "ab", 3 bytes with its NUL are padded to
    // 6, giving a header of 32.
    size_t head = f.size();
    // name padded so that every header length is a multiple of 4
    std::string name = m.name + '\0';
    while ((26 + name.size()) % 4) name += '\0';
    Put16(f, 0x96A5);
    Put16(f, 0xFFFE);
    Put16(f, m.date);
    Put16(f, m.time);
    Put16(f, m.attribute);
    Put16(f, m.criticalEas ? 1 : 0);
    size_t eaAt = f.size();
    Put32(f, 0);
    Put32(f, static_cast<uint32_t>(m.data.size()));
    prevNext = f.size();
    Put32(f, 0);
    Put16(f, static_cast<uint16_t>(name.size()));
    f += name;
    if (i == 0) runStart = f.size();
    // A member with attributes but no data gets no data block, so its attribute block follows the
    // header directly. With neither, it still gets a block holding just the end code.
    bool noData = m.data.empty() && !m.eas.empty();
    if (!noData) f += EncodeLiterals(m.data);
    if (!m.eas.empty()) {
      if (!noData) Align(f, runStart);
      Set32(f, eaAt, static_cast<uint32_t>(f.size()));
      f += EncodeLiterals(EaList(m));
    }
    (void)head;
  }
  return f;
}

}  // namespace rirer_test
