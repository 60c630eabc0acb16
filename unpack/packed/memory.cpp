// Runs over memory instead of files: what the tests and the fuzz target drive.
#include <cstring>
#include <memory>

#include "decoder.h"

namespace {

struct MEMORYVARIANT {
  std::vector<MEMORYMEMBER>* pMembers;
};

APIRET MemFill(DECODERUN* r, ULONG cbNeed) {
  (void)cbNeed;
  return ERROR_CRC;  // everything was there from the start
}

void MemTake(DECODERUN* r) {
  MEMORYVARIANT* v = (MEMORYVARIANT*)r->pVariant;
  MEMORYMEMBER& m = v->pMembers->back();
  std::vector<BYTE>& to = r->mode == RUN_EA ? m.ea : m.data;
  // Output is appended because one block may reach the member in several flushes.
  to.insert(to.end(), r->pOut, r->pOut + r->cbOut);
  r->cbOut = 0;
}

APIRET MemFlush(DECODERUN* r) {
  MemTake(r);
  return NO_ERROR;
}

APIRET MemEndBlock(DECODERUN* r, BOOL fRunEnds) {
  (void)fRunEnds;
  // Checked before the take, so a malformed list is not appended by this hook; an empty EA block
  // passes unchecked.
  if (r->mode == RUN_EA && r->cbOut && !IsWellFormedFeaList(r->pOut, r->cbOut)) return ERROR_CRC;
  MemTake(r);
  return NO_ERROR;
}

APIRET MemSwitch(DECODERUN* r, BOOL fNewMember) {
  MEMORYVARIANT* v = (MEMORYVARIANT*)r->pVariant;
  // RunBlocks ends the previous block before this call and names the member after it, so earlier
  // output stays with the old element and MemNewMember finds the new one at the back.
  if (fNewMember) v->pMembers->emplace_back();
  r->cbOutLimit = r->mode == RUN_EA ? EA_BLOCK_MAX : OUTPUT_PORTION;
  return NO_ERROR;
}

USHORT MemNewMember(DECODERUN* r, PMEMBERHEADER pHeader, ULONG ulHeaderLen) {
  MEMORYVARIANT* v = (MEMORYVARIANT*)r->pVariant;
  v->pMembers->back().name = pHeader->file_name;
  return 0;
}

}  // namespace

APIRET DecodeMemoryRun(const BYTE* pb, ULONG cb, const MEMBERHEADER* pFirst, int mode,
                       BOOL fNameOnly, std::vector<MEMORYMEMBER>* pMembers, PULONG pcbUsed) {
  std::unique_ptr<DECODERUN> r(NewDecodeRun());
  if (!r) return ERROR_NOT_ENOUGH_MEMORY;
  std::unique_ptr<MEMORYVARIANT> v(new MEMORYVARIANT());
  v->pMembers = pMembers;
  pMembers->emplace_back();
  pMembers->back().name = pFirst->file_name;
  r->pVariant = v.get();
  r->pIn = pb;
  r->pInEnd = pb + cb;
  // With the end position equal to cb, SkipPadding counts alignment from pb: with 5 of 20 bytes
  // consumed it gets 20 - 15 = 5 and skips 3 to reach 8.
  r->ulInEndPos = cb;
  r->fWindow = TRUE;
  r->pOut = r->abWindow;
  r->mode = mode;
  r->cbOutLimit = mode == RUN_EA ? EA_BLOCK_MAX : OUTPUT_PORTION;
  r->pfnFill = MemFill;
  r->pfnFlush = MemFlush;
  r->pfnEndBlock = MemEndBlock;
  r->pfnSwitch = MemSwitch;
  r->pfnNewMember = MemNewMember;
  TakeMemberFields(r.get(), pFirst);
  r->fNameOnly = fNameOnly;
  APIRET rc = RunBlocks(r.get());
  // Set on failure too, when it tells how far the input was taken.
  if (pcbUsed) *pcbUsed = (ULONG)(r->pIn - pb);
  return rc;
}

namespace {
// The caller's buffer cannot be emptied midway, so a block that needs a flush ends with this
// error.
APIRET BlockFlush(DECODERUN* r) { return ERROR_BUFFER_OVERFLOW; }
APIRET BlockEnd(DECODERUN* r, BOOL) { return NO_ERROR; }
}  // namespace

APIRET DecodeMemoryBlock(const BYTE* pb, ULONG cb, BYTE* pOut, ULONG cbOutMax, PULONG pcbOut,
                         PULONG pcbUsed) {
  *pcbOut = 0;
  if (pcbUsed) *pcbUsed = 0;
  // Keeps the unsigned subtraction for cbOutLimit from wrapping; a buffer of exactly OUTPUT_SLACK
  // bytes gives a limit of 0.
  if (cbOutMax < OUTPUT_SLACK) return ERROR_BUFFER_OVERFLOW;
  std::unique_ptr<DECODERUN> r(NewDecodeRun());
  if (!r) return ERROR_NOT_ENOUGH_MEMORY;
  r->pIn = pb;
  r->pInEnd = pb + cb;
  r->ulInEndPos = cb;
  r->pOut = pOut;
  r->cbOutLimit = cbOutMax - OUTPUT_SLACK;
  r->mode = RUN_DATA;
  r->pfnFill = MemFill;
  r->pfnFlush = BlockFlush;
  r->pfnEndBlock = BlockEnd;
  // RunBlocks does this before each block, but here DecodeBlock is called directly.
  ResetDecodeTable(&r->table);
  APIRET rc = DecodeBlock(r.get());
  *pcbOut = r->cbOut;
  if (pcbUsed) *pcbUsed = (ULONG)(r->pIn - pb);
  return rc;
}
