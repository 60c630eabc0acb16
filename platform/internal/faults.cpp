#include "internal/faults.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace os2 {
namespace {

struct FaultRule {
  std::string call;
  unsigned long nth;  // 0 = every call
  APIRET code;
};

struct FaultCounter {
  std::string call;
  unsigned long count;
};

std::mutex g_lock;
// Set once the rules are read: whether this process plants or counts anything.
// A process that does neither (every ordinary run) passes its fault points
// without taking the lock, which its threads would otherwise meet on at every
// call of the layer.
enum : int { kUnread, kIdle, kActive };
std::atomic<int> g_state{kUnread};
std::vector<FaultRule> g_rules;
std::vector<FaultCounter> g_counts;
bool g_parsed = false;
std::string g_countFile;  // OS2_FAULTS_COUNT: where the counts go at exit

// Appends "PID PROGRAM CALL COUNT" lines, one for each call made, to the count
// file, so that a test learns which occurrences of which calls a run reaches.
void WriteCounts() {
  std::lock_guard<std::mutex> guard(g_lock);
  int fd = open(g_countFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return;
  std::string text;
  for (const auto& c : g_counts)
    text += std::to_string(getpid()) + " " + program_invocation_short_name + " " + c.call + " " +
            std::to_string(c.count) + "\n";
  ssize_t ignored = write(fd, text.data(), text.size());
  (void)ignored;
  close(fd);
}

void ParseRules() {
  g_parsed = true;
  if (const char* count = std::getenv("OS2_FAULTS_COUNT"); count && *count) {
    g_countFile = count;
    std::atexit(WriteCounts);
  }
  const char* env = std::getenv("OS2_FAULTS");
  if (!env) return;
  std::string all(env);
  size_t pos = 0;
  while (pos <= all.size()) {
    size_t end = all.find(';', pos);
    if (end == std::string::npos) end = all.size();
    std::string item = all.substr(pos, end - pos);
    pos = end + 1;
    size_t eq = item.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    FaultRule rule{item.substr(0, eq), 0, 0};
    rule.code = static_cast<APIRET>(std::strtoul(item.c_str() + eq + 1, nullptr, 10));
    size_t hash = rule.call.find('#');
    if (hash != std::string::npos) {
      rule.nth = std::strtoul(rule.call.c_str() + hash + 1, nullptr, 10);
      rule.call.resize(hash);
      if (rule.nth == 0) continue;
    }
    g_rules.push_back(rule);
  }
}

}  // namespace

bool Fault(const char* call, APIRET* rc) {
  if (g_state.load(std::memory_order_acquire) == kIdle) return false;
  std::lock_guard<std::mutex> guard(g_lock);
  if (!g_parsed) {
    ParseRules();
    g_state.store(g_rules.empty() && g_countFile.empty() ? kIdle : kActive,
                  std::memory_order_release);
  }
  if (g_rules.empty() && g_countFile.empty()) return false;
  unsigned long n = 0;
  for (auto& c : g_counts)
    if (c.call == call) { n = ++c.count; break; }
  if (n == 0) {
    g_counts.push_back({call, 1});
    n = 1;
  }
  for (const auto& r : g_rules)
    if (r.call == call && (r.nth == 0 || r.nth == n)) {
      *rc = r.code;
      return true;
    }
  return false;
}

}  // namespace os2
