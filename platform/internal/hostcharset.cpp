// The host's character set (hostcharset.h): converters of the C library, one
// set for each pair of code page and host set, opened on first use and kept.
// Host to code page goes by way of UTF-32, so that a character the code page
// lacks is known as one character, and becomes one '?'.
#include "internal/hostcharset.h"

#include <iconv.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "internal/dbcs.h"

namespace os2 {
namespace {

const iconv_t kNone = reinterpret_cast<iconv_t>(static_cast<intptr_t>(-1));

struct Converters {
  bool ok = false;
  iconv_t toHost = kNone;     // code page -> host
  iconv_t hostTo32 = kNone;   // host -> UTF-32LE
  iconv_t fromUtf32 = kNone;  // UTF-32LE -> code page
};

// True when the converter from `name` keeps every printable ASCII byte as it is.
bool KeepsAscii(const char* name) {
  iconv_t cd = iconv_open("UTF-8", name);
  if (cd == kNone) return false;
  char in[95], out[95 * 4];
  for (int i = 0; i < 95; ++i) in[i] = static_cast<char>(0x20 + i);
  char* pin = in;
  char* pout = out;
  size_t cbIn = sizeof in, cbOut = sizeof out;
  size_t r = iconv(cd, &pin, &cbIn, &pout, &cbOut);
  iconv_close(cd);
  return r != static_cast<size_t>(-1) && cbIn == 0 && pout - out == 95 &&
         std::memcmp(in, out, sizeof in) == 0;
}

// The converter's name of a code page: the first of its names the C library
// knows whose ASCII half is ASCII (a separator or a wildcard must stay one).
std::string ConverterName(unsigned long codePage) {
  std::string n = std::to_string(codePage);
  std::vector<std::string> names;
  switch (codePage) {
    case 932: names = {"CP932", "IBM943", "IBM932", "SJIS"}; break;
    case 936: names = {"CP936", "GBK"}; break;
    case 949: names = {"CP949", "UHC"}; break;
    case 950: names = {"CP950", "BIG5"}; break;
    default: names = {"IBM" + n, "CP" + n}; break;
  }
  for (const auto& name : names)
    if (KeepsAscii(name.c_str())) return name;
  return std::string();
}

std::mutex g_lock;

// The converters of the process's settings now, or nullptr when names pass
// unchanged. Called with g_lock held.
const Converters* Current() {
  const char* host = std::getenv("OS2_HOSTCHARSET");
  std::string hostSet = host && *host ? host : "UTF-8";
  if (hostSet == "raw") return nullptr;
  unsigned long cp = ProcessCodePage();
  if (cp == 0 || !IsKnownCodePage(cp)) return nullptr;
  // Never destroyed: the C library flushes standard output after the static
  // destructors have run, and that text is still converted.
  static auto& all = *new std::map<std::pair<unsigned long, std::string>, Converters>;
  auto key = std::make_pair(cp, hostSet);
  auto it = all.find(key);
  if (it == all.end()) {
    Converters c;
    std::string name = ConverterName(cp);
    if (!name.empty()) {
      c.toHost = iconv_open(hostSet.c_str(), name.c_str());
      c.hostTo32 = iconv_open("UTF-32LE", hostSet.c_str());
      c.fromUtf32 = iconv_open(name.c_str(), "UTF-32LE");
      c.ok = c.toHost != kNone && c.hostTo32 != kNone && c.fromUtf32 != kNone;
    }
    it = all.emplace(key, c).first;
  }
  return it->second.ok ? &it->second : nullptr;
}

bool PlainAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// Converts `in` with cd. A byte that cannot be converted is dropped and
// counted, and '?' (in the output's set: `unknown`) stands for it unless
// `unknown` is empty. Answers the number of such bytes; EINVAL at the end (a
// character cut short) counts as one.
size_t Run(iconv_t cd, std::string_view in, std::string& out, size_t step,
           std::string_view unknown) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  out.clear();
  size_t bad = 0;
  char* pin = const_cast<char*>(in.data());
  size_t cbIn = in.size();
  char buf[1024];
  while (cbIn > 0) {
    char* pout = buf;
    size_t cbOut = sizeof buf;
    size_t r = iconv(cd, &pin, &cbIn, &pout, &cbOut);
    out.append(buf, static_cast<size_t>(pout - buf));
    if (r != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) continue;
    // EILSEQ or EINVAL: the character at pin is none of the input's set, or
    // has no form in the output's.
    ++bad;
    out.append(unknown);
    size_t skip = step < cbIn ? step : cbIn;
    pin += skip;
    cbIn -= skip;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  char* pout = buf;
  size_t cbOut = sizeof buf;
  iconv(cd, nullptr, nullptr, &pout, &cbOut);  // a closing shift sequence
  out.append(buf, static_cast<size_t>(pout - buf));
  return bad;
}

// Host text to the code page; the number of characters that became '?'.
size_t FromHost(const Converters& c, std::string_view host, std::string& out) {
  std::string utf32;
  static constexpr char kQuestion32[4] = {'?', 0, 0, 0};
  size_t bad = Run(c.hostTo32, host, utf32, 1, std::string_view(kQuestion32, 4));
  return bad + Run(c.fromUtf32, utf32, out, 4, "?");
}

}  // namespace

bool ConvertsNames() {
  std::lock_guard<std::mutex> guard(g_lock);
  return Current() != nullptr;
}

bool NameToHost(std::string_view platform, std::string& host) {
  if (PlainAscii(platform)) {
    host.assign(platform);
    return true;
  }
  std::lock_guard<std::mutex> guard(g_lock);
  const Converters* c = Current();
  if (!c) {
    host.assign(platform);
    return true;
  }
  return Run(c->toHost, platform, host, 1, std::string_view()) == 0;
}

bool NameFromHost(std::string_view host, std::string& platform) {
  if (PlainAscii(host)) {
    platform.assign(host);
    return true;
  }
  std::lock_guard<std::mutex> guard(g_lock);
  const Converters* c = Current();
  if (!c) {
    platform.assign(host);
    return true;
  }
  return FromHost(*c, host, platform) == 0;
}

std::string TextToHost(std::string_view text) {
  if (PlainAscii(text)) return std::string(text);
  std::lock_guard<std::mutex> guard(g_lock);
  const Converters* c = Current();
  if (!c) return std::string(text);
  std::string out;
  Run(c->toHost, text, out, 1, "?");
  return out;
}

std::string TextFromHost(std::string_view text) {
  if (PlainAscii(text)) return std::string(text);
  std::lock_guard<std::mutex> guard(g_lock);
  const Converters* c = Current();
  if (!c) return std::string(text);
  std::string out;
  FromHost(*c, text, out);
  return out;
}

bool IsHostVariable(std::string_view entry) {
  size_t eq = entry.find('=');
  std::string_view name = entry.substr(0, eq);
  return name.substr(0, 4) == "OS2_" || name == "TMPDIR";
}

bool IsConsole(int fd) { return fd == STDOUT_FILENO || fd == STDERR_FILENO; }

std::string ConsoleText(int fd, std::string_view text) {
  if (!IsConsole(fd)) return std::string(text);
  // A lead byte left from the last write to the descriptor comes first.
  static std::mutex lock;
  static char pending[3];
  std::string all;
  {
    std::lock_guard<std::mutex> guard(lock);
    if (pending[fd]) {
      all += pending[fd];
      pending[fd] = 0;
    }
    all.append(text);
    size_t last = 0;
    for (size_t i = 0; i < all.size(); i += CharLength(all.c_str() + i)) last = i;
    if (!all.empty() && last + 1 == all.size() &&
        IsDbcsLeadByte(static_cast<unsigned char>(all[last])) && ConvertsNames()) {
      pending[fd] = all[last];
      all.pop_back();
    }
  }
  return TextToHost(all);
}

namespace {

// A converting stream over a host descriptor: what the C library's stream
// buffers is converted as it goes to the descriptor.
ssize_t WriteConverted(void* cookie, const char* buf, size_t size) {
  int fd = static_cast<int>(reinterpret_cast<intptr_t>(cookie));
  std::string out = ConsoleText(fd, std::string_view(buf, size));
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::write(fd, out.data() + done, out.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(size);
}

// Closing the stream closes the descriptor, as with the C library's own.
int CloseConverted(void* cookie) {
  return ::close(static_cast<int>(reinterpret_cast<intptr_t>(cookie)));
}

FILE* ConvertingStream(int fd, int mode) {
  cookie_io_functions_t io = {};
  io.write = WriteConverted;
  io.close = CloseConverted;
  FILE* f = fopencookie(reinterpret_cast<void*>(static_cast<intptr_t>(fd)), "w", io);
  if (f) setvbuf(f, nullptr, mode, BUFSIZ);
  return f;
}

}  // namespace

void ConvertStandardStreams() {
  static bool done = false;
  if (done) return;
  done = true;
  std::fflush(stdout);
  std::fflush(stderr);
  if (FILE* out = ConvertingStream(STDOUT_FILENO, isatty(STDOUT_FILENO) ? _IOLBF : _IOFBF))
    stdout = out;
  if (FILE* err = ConvertingStream(STDERR_FILENO, _IONBF)) stderr = err;
}

}  // namespace os2
