// The packer's side of the 12-bit code stream and of the packed file layout.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace mkpacked {

// Appends the code stream of one block (ending with its end code) to out.
void EncodeBlock(const uint8_t* pb, size_t cb, std::vector<uint8_t>& out);

// One block fed in pieces: BeginBlock, EncodeMore for each piece, EndBlock.
// The codes are the same whatever the pieces are. Each call writes at pOut
// and answers the end of what it wrote.
struct BlockEncoder;
BlockEncoder* NewBlockEncoder();
void FreeBlockEncoder(BlockEncoder* e);
void BeginBlock(BlockEncoder* e);
// Room needed at pOut for a piece of cb bytes (at most one 12-bit code per
// byte), and for EndBlock (two codes); both include the slack that the
// encoder's 8-byte stores run into.
constexpr size_t EncodeRoom(size_t cb) { return cb + cb / 2 + 16; }
constexpr size_t kEndRoom = 16;
uint8_t* EncodeMore(BlockEncoder* e, const uint8_t* pb, size_t cb, uint8_t* pOut);
uint8_t* EndBlock(BlockEncoder* e, uint8_t* pOut);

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
  // When hostPath is set the data stay in that host file (cbHost bytes, the
  // file known by hostDev and hostIno) and are read while the member is
  // packed; data is then unused.
  std::string hostPath;
  uint64_t cbHost = 0, hostDev = 0, hostIno = 0;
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

// The same file written to the host file output as it is made (the header
// fields that depend on what follows are filled in afterwards); to a pipe or
// device, made in memory and written whole. Nothing is written when the
// members are refused; on a failure after that, a regular output file is
// removed again. An output that is one of the inputs is refused.
bool WritePackedFile(uint16_t ver, const std::vector<PackMember>& members,
                     const std::string& output, std::string& error);

// A member from a host file: last-write date and time, attribute word
// (read-only from the permissions, hidden/system/archived from the layer's
// own attribute), the user extended attributes, and hostPath and its size
// for the contents.
bool ReadHostMember(const std::string& path, PackMember& m, std::string& error);

}  // namespace mkpacked
