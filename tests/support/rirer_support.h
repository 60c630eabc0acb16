// Helpers of the unpacker's end-to-end tests: running a program, files in a
// scratch directory, and a small writer of packed files whose data blocks hold
// literal codes only (valid input for the decoder, laid out exactly as asked).
#pragma once
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace rirer_test {

struct RunResult {
  int code = -1;  // exit code, or 128 + signal
  std::string out;
  std::string err;
};

// Runs prog with args in cwd; env entries "NAME=VALUE" are added to (or
// replace in) the environment; input is fed to standard input.
RunResult RunProgram(const std::string& prog, const std::vector<std::string>& args,
              const std::string& cwd, const std::vector<std::string>& env = {},
              const std::string& input = {});
std::string BinPath(const char* name);  // a program of build/bin

std::string MakeScratchDir(const char* tag);
void RemoveTree(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);
std::vector<std::string> ListDir(const std::string& path);  // sorted names
time_t MTime(const std::string& path);  // -1 when it cannot be read
// A user extended attribute's value, or "<none>".
std::string GetEa(const std::string& path, const char* name);
// True when files in host directory dir can keep user extended attributes.
bool HostKeepsEas(const std::string& dir);
// The two count lines RIRER ends a command with.
std::string Counts(int copied, int unpacked);

// One member for WritePacked (version 2.0 unless ver says otherwise).
struct Member {
  std::string name;                  // stored name
  std::string data;
  std::vector<std::pair<std::string, std::string>> eas;  // name, value
  bool criticalEas = false;          // flags bit 0
  uint16_t date = 0x5A21;            // 2025-01-01
  uint16_t time = 0x6000;            // 12:00:00
  uint16_t attribute = 0x20;
};
// Version 2.0 file of one or more members; version 0xFFFF (1.3) and 0x0A14
// (1.1/1.2) take a single member.
std::string PackMembers(const std::vector<Member>& members, uint16_t ver = 0xFFFE);
std::string EncodeLiterals(const std::string& data);  // one block with its end code

}  // namespace rirer_test
