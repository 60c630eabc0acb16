// The packer's side of the 12-bit code stream and of the packed file layout.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace mkpacked {

// Appends the code stream of one block (ending with its end code) to out.
void EncodeBlock(const uint8_t* pb, size_t cb, std::vector<uint8_t>& out);

struct PackEa {
  uint8_t flags = 0;  // 0x80 = critical
  std::string name;
  std::string value;
};

struct PackMember {
  std::string name;  // stored name
  std::vector<uint8_t> data;
  uint16_t date = 0, time = 0, attribute = 0;
  std::vector<PackEa> eas;
};

constexpr uint16_t kVer11 = 0x0A14;
constexpr uint16_t kVer13 = 0xFFFF;
constexpr uint16_t kVer20 = 0xFFFE;

// The EA block contents of a member (FEALIST); false when it would exceed
// 65,535 bytes or a name or value is too long.
bool BuildFeaList(const std::vector<PackEa>& eas, std::vector<uint8_t>& out);

// A whole packed file. Version 1.1 and 1.3 take exactly one member.
bool BuildPackedFile(uint16_t ver, const std::vector<PackMember>& members,
                     std::vector<uint8_t>& out, std::string& error);

// A member from a host file: contents, last-write date and time, attribute
// word (read-only from the permissions, hidden/system/archived from the
// layer's own attribute) and the user extended attributes.
bool ReadHostMember(const std::string& path, PackMember& m, std::string& error);

}  // namespace mkpacked
