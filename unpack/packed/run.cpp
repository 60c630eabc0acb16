// One decoding run: blocks, the padding between them, and the member headers
// met inside a version 2.0 stream. The variant hooks do the I/O.
#include <cstddef>
#include <cstring>
#include <new>

#include "ahead.h"
#include "decoder.h"

namespace {
SpareBlock g_spareRun;
}  // namespace

void* DECODERUN::operator new(size_t cb, const std::nothrow_t&) noexcept {
  void* pv = g_spareRun.Take();
  return pv ? pv : ::operator new(cb, std::nothrow);
}

void* DECODERUN::operator new(size_t cb) {
  void* pv = operator new(cb, std::nothrow);
  if (!pv) throw std::bad_alloc();
  return pv;
}

void DECODERUN::operator delete(void* pv) noexcept {
  if (pv && !g_spareRun.Keep(pv)) ::operator delete(pv);
}

DECODERUN* NewDecodeRun() {
  DECODERUN* r = new (std::nothrow) DECODERUN;
  if (r) memset(static_cast<void*>(r), 0, offsetof(DECODERUN, abWindow));
  return r;
}

// Skips to the next multiple of 4 counted from the run's first compressed byte,
// then over every double word that is entirely zero. Leaves at least four bytes
// available; the input ending here is damaged data.
APIRET SkipPadding(DECODERUN* r) {
  ULONG ulPos = r->ulInEndPos - (ULONG)(r->pInEnd - r->pIn);
  ULONG cbSkip = (4 - (ulPos & 3)) & 3;
  if (cbSkip) {
    if ((ULONG)(r->pInEnd - r->pIn) < cbSkip) {
      APIRET rc = r->pfnFill(r, cbSkip);
      if (rc) return rc;
    }
    r->pIn += cbSkip;
  }
  for (;;) {
    if (r->pInEnd - r->pIn < 4) {
      APIRET rc = r->pfnFill(r, 4);
      if (rc) return rc;
    }
    if (ReadLe32(r->pIn) != 0) return NO_ERROR;
    r->pIn += 4;
  }
}

BOOL AtMemberHeader(const DECODERUN* r) {
  const BYTE* p = r->pIn;
  return p[0] == 0xA5 && p[1] == 0x96 && p[2] == 0xFE && p[3] == 0xFF;
}

// Copies the header at pIn into hdrNext: the fixed 26 bytes and
// filename_length / 2 words of name.
static APIRET TakeMemberHeader(DECODERUN* r, PULONG pulHeaderLen) {
  if (r->pInEnd - r->pIn < PACK_HEAD_LEN) {
    APIRET rc = r->pfnFill(r, PACK_HEAD_LEN);
    if (rc) return rc;
  }
  PMEMBERHEADER h = &r->hdrNext;
  memset(h, 0, sizeof(*h));
  ParseHeader20(r->pIn, h);
  if (h->filename_length > PACK_NAME_MAX) return ERROR_CRC;
  ULONG cbName = (ULONG)(h->filename_length / 2) * 2;
  r->pIn += PACK_HEAD_LEN;
  if ((ULONG)(r->pInEnd - r->pIn) < cbName) {
    APIRET rc = r->pfnFill(r, cbName);
    if (rc) return rc;
  }
  memcpy(h->file_name, r->pIn, cbName);
  r->pIn += cbName;
  if (memchr(h->file_name, 0, cbName) == nullptr) return ERROR_CRC;  // name without its end
  *pulHeaderLen = PACK_HEAD_LEN + h->filename_length;
  return NO_ERROR;
}

void TakeMemberFields(DECODERUN* r, const MEMBERHEADER* h) {
  r->ver = h->ver;
  r->ea_offset = h->ea_offset;
  r->file_size = h->file_size;
  r->next_file_offset = h->next_file_offset;
}

APIRET RunBlocks(DECODERUN* r) {
  for (;;) {
    ResetDecodeTable(&r->table);
    r->fSecondCode = FALSE;
    r->cbBlockOut = 0;
    APIRET rc = r->pfnDecodeBlock ? r->pfnDecodeBlock(r) : DecodeBlock(r);
    if (rc) return rc;
    // A version 2.0 header says how long the member's data are: a data block
    // that decodes to another length is damaged, however well formed.
    if (r->ver == PACK_VER_20 && r->mode == RUN_DATA && r->cbBlockOut + r->cbOut != r->file_size)
      return ERROR_CRC;

    BOOL fRunEnds = r->ver != PACK_VER_20 ||
                    ((r->next_file_offset == 0 || r->fNameOnly) &&
                     (r->ea_offset == 0 || r->mode == RUN_EA));
    if (!fRunEnds) {
      rc = SkipPadding(r);
      if (rc) return rc;
      // A member found by its name never runs on into the next one.
      if (r->fNameOnly && AtMemberHeader(r)) fRunEnds = TRUE;
    }
    if (fRunEnds) return r->pfnEndBlock(r, TRUE);

    if (!AtMemberHeader(r)) {
      rc = r->pfnEndBlock(r, FALSE);
      if (rc) return rc;
      r->mode = RUN_EA;
      rc = r->pfnSwitch(r, FALSE);
      if (rc) return rc;
      continue;
    }

    ULONG ulHeaderLen = 0;
    rc = TakeMemberHeader(r, &ulHeaderLen);
    if (!rc) rc = r->pfnEndBlock(r, FALSE);
    if (rc) return rc;
    // Everything of the previous member has been handed on; its target keeps
    // its own date, time and attribute in r->tgt until it is finished.
    TakeMemberFields(r, &r->hdrNext);
    r->mode = r->file_size == 0 ? RUN_EA : RUN_DATA;
    rc = r->pfnSwitch(r, TRUE);
    if (rc) return rc;
    USHORT usLevel = r->pfnNewMember(r, &r->hdrNext, ulHeaderLen);
    if (usLevel) {
      r->fLevelError = TRUE;
      return usLevel;
    }
  }
}
