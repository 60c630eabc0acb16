// The format reader: member headers of versions 1.1/1.2, 1.3 and 2.0, all kept
// in the version 2.0 layout.
#include <cstring>

#include "decoder.h"

// Reads one member header from the current position of hf into a zeroed MEMBERHEADER.
// ReadMemberHeader takes ten common bytes first: the signature tells packed from plain files, and
// the version picks how the rest is read. Every nonzero return has shown a message and closed hf,
// so the caller must not use the handle after one.
#define PACK_HEAD_COMMON 10
#define PACK_HEAD_11     23   // common head + 13-byte 8.3 name
#define PACK_NAME_11     13

// Low byte first on any host: 01 02 00 00 gives 513. The cast precedes the shift so that a high
// top byte never reaches an int's sign bit.
static inline ULONG Le32(const BYTE* p) {
  return (ULONG)p[0] | ((ULONG)p[1] << 8) | ((ULONG)p[2] << 16) | ((ULONG)p[3] << 24);
}
static inline USHORT Le16(const BYTE* p) { return (USHORT)(p[0] | (p[1] << 8)); }

static USHORT HeaderFailed(HFILE hf, APIRET rc) {
  ShowMessage((USHORT)rc, LEVEL_FILE_FAILED, nullptr, 0);
  DosClose(hf);
  if (hf == hfSource) hfSource = NULLHANDLE;
  return (USHORT)rc;
}

// Reads exactly cb bytes; a header cut short by the end of the file is damaged.
static APIRET ReadAll(HFILE hf, void* pv, ULONG cb) {
  ULONG cbRead = 0;
  APIRET rc = DosRead(hf, pv, cb, &cbRead);
  if (rc) return rc;
  return cbRead < cb ? ERROR_CRC : NO_ERROR;
}

USHORT ReadMemberHeader(HFILE hf, PMEMBERHEADER h, PUSHORT pusKind, PULONG pulHeaderLen) {
  memset(h, 0, sizeof(*h));
  *pusKind = KIND_PLAIN;
  *pulHeaderLen = 0;
  ULONG ulStart = 0;
  DosSetFilePtr(hf, 0, FILE_CURRENT, &ulStart);

  BYTE ab[PACK_HEAD_LEN];
  ULONG cbRead = 0;
  APIRET rc = DosRead(hf, ab, PACK_HEAD_COMMON, &cbRead);
  if (rc) return HeaderFailed(hf, rc);
  // A short read or another signature is no error: the kind stays KIND_PLAIN, the header length 0,
  // and the pointer goes to byte 0.
  if (cbRead < PACK_HEAD_COMMON || Le16(ab) != PACK_SIGNATURE) {
    ULONG ulPos;
    DosSetFilePtr(hf, 0, FILE_BEGIN, &ulPos);
    return 0;
  }
  h->pack_flag = Le16(ab);
  h->ver = Le16(ab + 2);
  h->date = Le16(ab + 4);
  h->time = Le16(ab + 6);
  h->attribute = Le16(ab + 8);

  switch (h->ver) {
    case PACK_VER_13: {
      rc = ReadAll(hf, ab + PACK_HEAD_COMMON, 5);
      if (rc) return HeaderFailed(hf, rc);
      h->ea_offset = Le32(ab + 10);
      h->flags = ab[14];
      // The name is read generously (into the data, maybe) and cut at its NUL.
      rc = DosRead(hf, h->file_name, PACK_NAME_MAX, &cbRead);
      if (rc) return HeaderFailed(hf, rc);
      const void* pNul = memchr(h->file_name, 0, cbRead);
      // Only the cbRead bytes really read are searched, so a short file passes if the NUL is
      // there.
      if (!pNul) return HeaderFailed(hf, ERROR_CRC);
      ULONG cchName = (ULONG)((const CHAR*)pNul - h->file_name);
      // Clears the member data that was read in behind the name.
      memset(h->file_name + cchName, 0, PACK_NAME_MAX - cchName);
      *pulHeaderLen = 16 + cchName;
      // Fifteen fixed bytes, the name and its NUL: a five-letter name gives 21, so the pointer
      // moves back to ulStart + 21.
      ULONG ulPos;
      rc = DosSetFilePtr(hf, (LONG)(ulStart + *pulHeaderLen), FILE_BEGIN, &ulPos);
      if (rc) return HeaderFailed(hf, rc);
      break;
    }
    case PACK_VER_20: {
      rc = ReadAll(hf, ab + PACK_HEAD_COMMON, PACK_HEAD_LEN - PACK_HEAD_COMMON);
      if (rc) return HeaderFailed(hf, rc);
      h->flags = Le16(ab + 10);
      h->ea_offset = Le32(ab + 12);
      h->file_size = Le32(ab + 16);
      h->next_file_offset = Le32(ab + 20);
      h->filename_length = Le16(ab + 24);
      if (h->next_file_offset != 0 && fFirstHeader) {
        fMultiMember = TRUE;
        fFirstHeader = FALSE;
      }
      // Checked before the read, which could otherwise overrun file_name. Length 0 passes here but
      // fails below, where no NUL is found.
      if (h->filename_length > PACK_NAME_MAX) return HeaderFailed(hf, ERROR_CRC);
      rc = ReadAll(hf, h->file_name, h->filename_length);
      if (rc) return HeaderFailed(hf, rc);
      if (!memchr(h->file_name, 0, h->filename_length)) return HeaderFailed(hf, ERROR_CRC);
      *pulHeaderLen = PACK_HEAD_LEN + h->filename_length;
      break;
    }
    case 0x0A0A:
    case 0x0A14:
    case 0x0A1E:
    case 0x1400:
      rc = ReadAll(hf, h->file_name, PACK_NAME_11);
      if (rc) return HeaderFailed(hf, rc);
      // The 13 bytes may be filled without a NUL.
      h->file_name[PACK_NAME_11] = 0;
      *pulHeaderLen = PACK_HEAD_11;
      break;
    default:
      ShowMessage(1217, LEVEL_FILE_FAILED, nullptr, 0);
      DosClose(hf);
      if (hf == hfSource) hfSource = NULLHANDLE;
      return 1217;
  }
  *pusKind = KIND_PACKED;
  return 0;
}
