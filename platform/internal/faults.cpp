/*
 * Matches calls by name against rules read from the environment and hands back the planted code.
 * The first Fault call parses the rules, so later changes to the variable have no effect. One
 * mutex guards rules, counters and parsed flag, so counts run across threads.
 */
#include "internal/faults.h"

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
std::vector<FaultRule> g_rules;
std::vector<FaultCounter> g_counts;
bool g_parsed = false;

void ParseRules() {
  // Set before the early return, so an unset variable is not looked up again.
  g_parsed = true;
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
      // "DosOpen#2=5" ends as call "DosOpen", nth 2, code 5.
      rule.nth = std::strtoul(rule.call.c_str() + hash + 1, nullptr, 10);
      rule.call.resize(hash);
      // A stored 0 would match every call, so "#0" or "#x" drops the rule.
      if (rule.nth == 0) continue;
    }
    g_rules.push_back(rule);
  }
}

}  // namespace

bool Fault(const char* call, APIRET* rc) {
  std::lock_guard<std::mutex> guard(g_lock);
  if (!g_parsed) ParseRules();
  if (g_rules.empty()) return false;
  unsigned long n = 0;
  for (auto& c : g_counts)
    if (c.call == call) { n = ++c.count; break; }
  if (n == 0) {
    g_counts.push_back({call, 1});
    n = 1;
  }
  // Rules are tried in the order written; the first match wins.
  for (const auto& r : g_rules)
    if (r.call == call && (r.nth == 0 || r.nth == n)) {
      *rc = r.code;
      return true;
    }
  return false;
}

}  // namespace os2
