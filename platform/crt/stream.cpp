// Stream files of the C runtime over DosOpen, DosRead, DosWrite, DosSetFilePtr
// and DosClose: buffering, text-mode line ends and the final Ctrl-Z.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "internal/faults.h"
#include "internal/files.h"
#include "internal/hostpath.h"
#include "os2/crt.h"
#include "os2/dosfile.h"
#include "os2/errors.h"

APIRET* _doserrno_location(void) {
  static thread_local APIRET rc = NO_ERROR;
  return &rc;
}

namespace {

constexpr int kCtrlZ = 0x1A;
constexpr size_t kBufferSize = 4096;

enum class Direction { Idle, Reading, Writing };

}  // namespace

struct os2::crt::StreamFile {
  HFILE hf = 0;
  bool canRead = false;
  bool canWrite = false;
  bool text = true;
  Direction dir = Direction::Idle;
  // buf[0] stands at file offset `base`. Reading: bytes [pos, len) are read
  // from the file but not yet taken, and the host pointer is at base + len.
  // Writing: bytes [0, len) wait to be written, and the host pointer is at base.
  unsigned char buf[kBufferSize];
  size_t pos = 0;
  size_t len = 0;
  ULONG base = 0;
  int pushback = EOF;  // a character given back by ungetc
  bool atEof = false;
  bool failed = false;
};

namespace {

void Fail(CRTFILE* pf, APIRET rc) {
  pf->failed = true;
  _doserrno = rc;
}

// A planted fault fails a stream call as a failure underneath would: the code
// goes to _doserrno (and to the stream's error flag where the call has one to
// set), and nothing else happens. Each public call counts once, whatever it
// is built on.
#define CRT_FAULT_POINT(name, failed)       \
  do {                                      \
    APIRET crt_fault_rc_;                   \
    if (::os2::Fault(name, &crt_fault_rc_)) { \
      _doserrno = crt_fault_rc_;            \
      return failed;                        \
    }                                       \
  } while (0)

#define CRT_STREAM_FAULT_POINT(name, pf, failed) \
  do {                                           \
    APIRET crt_fault_rc_;                        \
    if (::os2::Fault(name, &crt_fault_rc_)) {    \
      Fail(pf, crt_fault_rc_);                   \
      return failed;                             \
    }                                            \
  } while (0)

bool Flush(CRTFILE* pf) {
  size_t done = 0;
  while (done < pf->len) {
    ULONG written = 0;
    APIRET rc = DosWrite(pf->hf, pf->buf + done, static_cast<ULONG>(pf->len - done), &written);
    if (rc == NO_ERROR && written == 0) rc = ERROR_DISK_FULL;
    if (rc != NO_ERROR) {
      // The unwritten rest is dropped: the stream keeps its error flag, and
      // the data after a failed write never lands in the wrong place.
      pf->base += static_cast<ULONG>(done);
      pf->len = 0;
      Fail(pf, rc);
      return false;
    }
    done += written;
  }
  pf->base += static_cast<ULONG>(pf->len);
  pf->len = 0;
  return true;
}

// Makes the stream ready to read; false when it cannot be read.
bool BeginRead(CRTFILE* pf) {
  if (!pf->canRead) {
    Fail(pf, ERROR_ACCESS_DENIED);
    return false;
  }
  if (pf->dir == Direction::Writing && !Flush(pf)) return false;
  if (pf->dir != Direction::Reading) {
    pf->dir = Direction::Reading;
    pf->pos = pf->len = 0;
  }
  return true;
}

bool BeginWrite(CRTFILE* pf) {
  if (!pf->canWrite) {
    Fail(pf, ERROR_ACCESS_DENIED);
    return false;
  }
  if (pf->dir == Direction::Reading) {
    // Writing goes on where reading stopped, not where the read-ahead ended.
    ULONG at = pf->base + static_cast<ULONG>(pf->pos);
    ULONG actual = 0;
    APIRET rc = DosSetFilePtr(pf->hf, static_cast<LONG>(at), FILE_BEGIN, &actual);
    if (rc != NO_ERROR) {
      Fail(pf, rc);
      return false;
    }
    pf->base = actual;
    pf->pos = pf->len = 0;
    pf->pushback = EOF;
  }
  pf->dir = Direction::Writing;
  return true;
}

// Ensures at least one untaken byte in the buffer; false at the end of the file
// or on a read error (which sets the error flag).
bool Fill(CRTFILE* pf) {
  if (pf->pos < pf->len) return true;
  pf->base += static_cast<ULONG>(pf->len);
  pf->pos = pf->len = 0;
  ULONG got = 0;
  APIRET rc = DosRead(pf->hf, pf->buf, kBufferSize, &got);
  if (rc != NO_ERROR) {
    Fail(pf, rc);
    return false;
  }
  pf->len = got;
  return got > 0;
}

int RawGet(CRTFILE* pf) {
  if (!Fill(pf)) return EOF;
  return pf->buf[pf->pos++];
}

int RawPeek(CRTFILE* pf) {
  if (!Fill(pf)) return EOF;
  return pf->buf[pf->pos];
}

bool PutByte(CRTFILE* pf, unsigned char c) {
  if (pf->len == kBufferSize && !Flush(pf)) return false;
  pf->buf[pf->len++] = c;
  return true;
}

bool ParseMode(const char* mode, ULONG& openFlags, ULONG& access, bool& text,
               bool& update) {
  if (!mode || !*mode) return false;
  char kind = *mode++;
  update = false;
  text = true;
  for (; *mode; ++mode) {
    switch (*mode) {
      case '+': update = true; break;
      case 'b': text = false; break;
      case 't': text = true; break;
      default: return false;
    }
  }
  switch (kind) {
    case 'r':
      openFlags = OPEN_ACTION_FAIL_IF_NEW | OPEN_ACTION_OPEN_IF_EXISTS;
      access = update ? OPEN_ACCESS_READWRITE : OPEN_ACCESS_READONLY;
      return true;
    case 'w':
      openFlags = OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_REPLACE_IF_EXISTS;
      access = update ? OPEN_ACCESS_READWRITE : OPEN_ACCESS_WRITEONLY;
      return true;
    default:
      return false;
  }
}

// A text file opened for update loses a final Ctrl-Z at once, so that what is
// written after the end of the text is not hidden behind it.
APIRET DropFinalCtrlZ(HFILE hf) {
  FILESTATUS3 fs;
  APIRET rc = DosQueryFileInfo(hf, FIL_STANDARD, &fs, sizeof fs);
  if (rc != NO_ERROR || fs.cbFile == 0) return rc;
  ULONG actual = 0;
  rc = DosSetFilePtr(hf, static_cast<LONG>(fs.cbFile - 1), FILE_BEGIN, &actual);
  if (rc != NO_ERROR) return rc;
  unsigned char last = 0;
  ULONG got = 0;
  rc = DosRead(hf, &last, 1, &got);
  if (rc == NO_ERROR && got == 1 && last == kCtrlZ) {
    auto file = os2::GetFile(hf);
    if (!file) return ERROR_INVALID_HANDLE;
    if (ftruncate(file->fd, static_cast<off_t>(fs.cbFile - 1)) != 0)
      rc = os2::ErrorFromErrno(errno);
  }
  APIRET rcSeek = DosSetFilePtr(hf, 0, FILE_BEGIN, &actual);
  return rc != NO_ERROR ? rc : rcSeek;
}

}  // namespace

CRTFILE* _fsopen(PCSZ pszFileName, PCSZ pszMode, int shflag) {
  CRT_FAULT_POINT("_fsopen", nullptr);
  APIRET rc;
  ULONG openFlags = 0, access = 0;
  bool text = true, update = false;
  if (!pszFileName || !ParseMode(pszMode, openFlags, access, text, update) ||
      (shflag != SH_DENYRW && shflag != SH_DENYWR && shflag != SH_DENYRD &&
       shflag != SH_DENYNO)) {
    _doserrno = ERROR_INVALID_PARAMETER;
    return nullptr;
  }
  auto* pf = new (std::nothrow) CRTFILE;
  if (!pf) {
    _doserrno = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  ULONG action = 0;
  rc = DosOpen(pszFileName, &pf->hf, &action, 0, FILE_NORMAL, openFlags,
               access | static_cast<ULONG>(shflag) | OPEN_FLAGS_NOINHERIT, nullptr);
  if (rc == NO_ERROR && text && update && pszMode[0] == 'r') {
    rc = DropFinalCtrlZ(pf->hf);
    if (rc != NO_ERROR) DosClose(pf->hf);
  }
  if (rc != NO_ERROR) {
    _doserrno = rc;
    delete pf;
    return nullptr;
  }
  pf->canRead = pszMode[0] == 'r' || update;
  pf->canWrite = pszMode[0] == 'w' || update;
  pf->text = text;
  return pf;
}

namespace os2::crt {

namespace {

int FlushStream(CRTFILE* pf) {
  if (pf->dir != Direction::Writing) return 0;
  return Flush(pf) ? 0 : EOF;
}

int GetChar(CRTFILE* pf) {
  if (!BeginRead(pf)) return EOF;
  if (pf->pushback != EOF) {
    int c = pf->pushback;
    pf->pushback = EOF;
    return c;
  }
  int c = RawGet(pf);
  if (c == EOF) {
    if (!pf->failed) pf->atEof = true;
    return EOF;
  }
  if (!pf->text) return c;
  if (c == '\r') {
    if (RawPeek(pf) == '\n') {
      ++pf->pos;
      return '\n';
    }
    return c;
  }
  if (c == kCtrlZ && RawPeek(pf) == EOF && !pf->failed) {
    // The Ctrl-Z stays untaken, so every later read ends here too.
    --pf->pos;
    pf->atEof = true;
    return EOF;
  }
  return c;
}

int PutChar(int c, CRTFILE* pf) {
  if (!BeginWrite(pf)) return EOF;
  auto b = static_cast<unsigned char>(c);
  if (pf->text && b == '\n' && !PutByte(pf, '\r')) return EOF;
  return PutByte(pf, b) ? b : EOF;
}

size_t PutChars(const unsigned char* p, size_t total, CRTFILE* pf) {
  size_t i = 0;
  for (; i < total; ++i)
    if (PutChar(p[i], pf) == EOF) break;
  return i;
}

int Print(CRTFILE* pf, const char* pszFormat, va_list args) {
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(nullptr, 0, pszFormat, args);
  if (n < 0) {
    va_end(again);
    return -1;
  }
  std::vector<char> text(static_cast<size_t>(n) + 1);
  std::vsnprintf(text.data(), text.size(), pszFormat, again);
  va_end(again);
  size_t cb = static_cast<size_t>(n);
  return PutChars(reinterpret_cast<const unsigned char*>(text.data()), cb, pf) == cb ? n : -1;
}

long Tell(CRTFILE* pf) {
  switch (pf->dir) {
    case Direction::Writing:
      return static_cast<long>(pf->base + pf->len);
    case Direction::Reading: {
      long at = static_cast<long>(pf->base + pf->pos);
      // A pushed-back line end stood for CR LF when the file has one there.
      if (pf->pushback == '\n' && pf->text && pf->pos >= 2 && pf->buf[pf->pos - 2] == '\r')
        return at - 2;
      return pf->pushback != EOF ? at - 1 : at;
    }
    case Direction::Idle:
      break;
  }
  return static_cast<long>(pf->base);
}

int Seek(CRTFILE* pf, long lOffset, int origin) {
  ULONG method;
  switch (origin) {
    case SEEK_SET: method = FILE_BEGIN; break;
    case SEEK_CUR:
      lOffset += Tell(pf);
      method = FILE_BEGIN;
      break;
    case SEEK_END: method = FILE_END; break;
    default:
      _doserrno = ERROR_INVALID_PARAMETER;
      return -1;
  }
  if (pf->dir == Direction::Writing && !Flush(pf)) return -1;
  pf->dir = Direction::Idle;
  pf->pos = pf->len = 0;
  pf->pushback = EOF;
  pf->atEof = false;
  ULONG actual = 0;
  APIRET rc = DosSetFilePtr(pf->hf, static_cast<LONG>(lOffset), method, &actual);
  if (rc != NO_ERROR) {
    _doserrno = rc;
    // Where the host pointer stands now is not known; find it again.
    ULONG here = 0;
    if (DosSetFilePtr(pf->hf, 0, FILE_CURRENT, &here) == NO_ERROR) pf->base = here;
    return -1;
  }
  pf->base = actual;
  return 0;
}

}  // namespace

int fflush(CRTFILE* pf) {
  CRT_STREAM_FAULT_POINT("fflush", pf, EOF);
  return FlushStream(pf);
}

int fclose(CRTFILE* pf) {
  // A stream is gone after fclose, whatever it answers: a planted fault fails
  // it as a failed last write would, and the stream is still let go.
  APIRET rcFault;
  if (::os2::Fault("fclose", &rcFault)) {
    Fail(pf, rcFault);
    pf->len = 0;
  }
  // A stream that ever failed closes with EOF, so a caller that checks only
  // the close still learns of a lost write.
  bool ok = FlushStream(pf) == 0 && !pf->failed;
  APIRET rc = DosClose(pf->hf);
  if (rc != NO_ERROR) {
    _doserrno = rc;
    ok = false;
  }
  delete pf;
  return ok ? 0 : EOF;
}

int fgetc(CRTFILE* pf) {
  CRT_STREAM_FAULT_POINT("fgetc", pf, EOF);
  return GetChar(pf);
}

int ungetc(int c, CRTFILE* pf) {
  CRT_FAULT_POINT("ungetc", EOF);
  if (c == EOF || pf->pushback != EOF || !BeginRead(pf)) return EOF;
  pf->pushback = static_cast<unsigned char>(c);
  pf->atEof = false;
  return pf->pushback;
}

char* fgets(char* psz, int n, CRTFILE* pf) {
  CRT_STREAM_FAULT_POINT("fgets", pf, nullptr);
  if (n <= 0) return nullptr;
  int i = 0;
  while (i < n - 1) {
    int c = GetChar(pf);
    if (c == EOF) break;
    psz[i++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  psz[i] = '\0';
  return (i == 0 || pf->failed) ? nullptr : psz;
}

size_t fread(void* pv, size_t size, size_t count, CRTFILE* pf) {
  CRT_STREAM_FAULT_POINT("fread", pf, 0);
  if (size == 0) return 0;
  auto* p = static_cast<unsigned char*>(pv);
  size_t total = size * count, i = 0;
  for (; i < total; ++i) {
    int c = GetChar(pf);
    if (c == EOF) break;
    p[i] = static_cast<unsigned char>(c);
  }
  return i / size;
}

int fputc(int c, CRTFILE* pf) {
  CRT_STREAM_FAULT_POINT("fputc", pf, EOF);
  return PutChar(c, pf);
}

int fputs(const char* psz, CRTFILE* pf) {
  CRT_STREAM_FAULT_POINT("fputs", pf, EOF);
  size_t cb = std::strlen(psz);
  return PutChars(reinterpret_cast<const unsigned char*>(psz), cb, pf) == cb ? 0 : EOF;
}

size_t fwrite(const void* pv, size_t size, size_t count, CRTFILE* pf) {
  CRT_STREAM_FAULT_POINT("fwrite", pf, 0);
  if (size == 0) return 0;
  return PutChars(static_cast<const unsigned char*>(pv), size * count, pf) / size;
}

int vfprintf(CRTFILE* pf, const char* pszFormat, va_list args) {
  CRT_STREAM_FAULT_POINT("vfprintf", pf, -1);
  return Print(pf, pszFormat, args);
}

int fprintf(CRTFILE* pf, const char* pszFormat, ...) {
  CRT_STREAM_FAULT_POINT("fprintf", pf, -1);
  va_list args;
  va_start(args, pszFormat);
  int n = Print(pf, pszFormat, args);
  va_end(args);
  return n;
}

long ftell(CRTFILE* pf) {
  CRT_FAULT_POINT("ftell", -1L);
  return Tell(pf);
}

int fseek(CRTFILE* pf, long lOffset, int origin) {
  CRT_FAULT_POINT("fseek", -1);
  return Seek(pf, lOffset, origin);
}

void rewind(CRTFILE* pf) {
  CRT_FAULT_POINT("rewind", );
  Seek(pf, 0, SEEK_SET);
  pf->failed = false;
}

// The state flags are the stream's own and cannot fail.
int feof(CRTFILE* pf) { return pf->atEof ? 1 : 0; }
int ferror(CRTFILE* pf) { return pf->failed ? 1 : 0; }
void clearerr(CRTFILE* pf) {
  pf->failed = false;
  pf->atEof = false;
}

}  // namespace os2::crt
