// The format reader: member headers of versions 1.1/1.2, 1.3 and 2.0, all kept
// in the version 2.0 layout, and the walk from one member to the next.
#include <cstring>

#include "decoder.h"

#define PACK_HEAD_11     23   // common head + 13-byte 8.3 name
#define PACK_NAME_11     13

void ParseHeaderCommon(const BYTE* p, PMEMBERHEADER h) {
  h->pack_flag = ReadLe16(p);
  h->ver = ReadLe16(p + 2);
  h->date = ReadLe16(p + 4);
  h->time = ReadLe16(p + 6);
  h->attribute = ReadLe16(p + 8);
}

void ParseHeader20(const BYTE* p, PMEMBERHEADER h) {
  ParseHeaderCommon(p, h);
  h->flags = ReadLe16(p + 10);
  h->ea_offset = ReadLe32(p + 12);
  h->file_size = ReadLe32(p + 16);
  h->next_file_offset = ReadLe32(p + 20);
  h->filename_length = ReadLe16(p + 24);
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
  if (rc) return (USHORT)rc;
  if (cbRead < PACK_HEAD_COMMON || ReadLe16(ab) != PACK_SIGNATURE) {
    // A plain file: its first word is what a dump of the header shows.
    if (cbRead >= 2) h->pack_flag = ReadLe16(ab);
    ULONG ulPos;
    DosSetFilePtr(hf, 0, FILE_BEGIN, &ulPos);
    return 0;
  }
  ParseHeaderCommon(ab, h);

  switch (h->ver) {
    case PACK_VER_13: {
      rc = ReadAll(hf, ab + PACK_HEAD_COMMON, 5);
      if (rc) return (USHORT)rc;
      h->ea_offset = ReadLe32(ab + 10);
      h->flags = ab[14];
      // The name is read generously (into the data, maybe) and cut at its NUL.
      rc = DosRead(hf, h->file_name, PACK_NAME_MAX, &cbRead);
      if (rc) return (USHORT)rc;
      const void* pNul = memchr(h->file_name, 0, cbRead);
      if (!pNul) return ERROR_CRC;
      ULONG cchName = (ULONG)((const CHAR*)pNul - h->file_name);
      memset(h->file_name + cchName, 0, PACK_NAME_MAX - cchName);
      *pulHeaderLen = 16 + cchName;
      ULONG ulPos;
      rc = DosSetFilePtr(hf, (LONG)(ulStart + *pulHeaderLen), FILE_BEGIN, &ulPos);
      if (rc) return (USHORT)rc;
      break;
    }
    case PACK_VER_20: {
      rc = ReadAll(hf, ab + PACK_HEAD_COMMON, PACK_HEAD_LEN - PACK_HEAD_COMMON);
      if (rc) return (USHORT)rc;
      ParseHeader20(ab, h);
      if (h->filename_length > PACK_NAME_MAX) return ERROR_CRC;
      rc = ReadAll(hf, h->file_name, h->filename_length);
      if (rc) return (USHORT)rc;
      if (!memchr(h->file_name, 0, h->filename_length)) return ERROR_CRC;
      *pulHeaderLen = PACK_HEAD_LEN + h->filename_length;
      break;
    }
    case 0x0A0A:
    case 0x0A14:
    case 0x0A1E:
    case 0x1400:
      rc = ReadAll(hf, h->file_name, PACK_NAME_11);
      if (rc) return (USHORT)rc;
      h->file_name[PACK_NAME_11] = 0;
      *pulHeaderLen = PACK_HEAD_11;
      break;
    default:
      return 1217;  // a version this reader does not know
  }
  *pusKind = KIND_PACKED;
  return 0;
}

APIRET WalkMembers(MEMBERWALK* w) {
  memset(&w->header, 0, sizeof w->header);
  w->fLinked = FALSE;
  ULONG ulHeaderAt = 0;  // offset of the header read last
  for (;;) {
    if (w->fLinked) {
      if (w->header.next_file_offset <= ulHeaderAt) return ERROR_CRC;
      ulHeaderAt = w->header.next_file_offset;
      ULONG ulPos = 0;
      APIRET rc = DosSetFilePtr(w->hfSource, (LONG)ulHeaderAt, FILE_BEGIN, &ulPos);
      if (rc) return rc;
    }
    APIRET rc = ReadMemberHeader(w->hfSource, &w->header, &w->usKind, &w->ulHeaderLen);
    if (rc) return rc;
    // A link to no header: the packed file must not be taken for a plain one.
    if (w->fLinked && w->usKind != KIND_PACKED) return ERROR_CRC;
    if (!w->pfnMember(w) || w->header.next_file_offset == 0) return NO_ERROR;
    w->fLinked = TRUE;
  }
}
