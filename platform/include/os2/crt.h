// The platform C runtime's stream files (tools owner).
//
// Programs open files by platform path with _fsopen and a sharing flag, and
// read and write them with the C library's stream names (fgetc, fprintf,
// fclose, ...). Those calls take a CRTFILE, and they live in the namespace of
// CRTFILE's own type: a call with a CRTFILE finds them by its argument, while
// the host's FILE calls keep their names to themselves, so host headers read
// before or after this one see no second fclose.
//
// Text mode (the default, or "t" in the mode) is the platform's:
// - reading turns each CR LF pair into LF; a CR that is not followed by LF is
//   read as it is;
// - a Ctrl-Z (0x1A) that is the last byte of the file ends the text and is not
//   read; a Ctrl-Z anywhere else is text;
// - opening an existing file for update ("r+") removes such a final Ctrl-Z from
//   the file at once;
// - writing turns each LF into CR LF.
// Binary mode ("b") passes every byte unchanged.
//
// Modes: "r" read an existing file, "r+" read and write it, "w" create or empty a
// file for writing, "w+" the same for writing and reading.
//
// Positions (ftell, fseek) are byte offsets in the file. Errors of the calls
// underneath (DosOpen, DosRead, DosWrite, ...) show as a NULL stream, EOF and the
// error flag; _doserrno holds the platform's code of the last failure.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdio>  // EOF, SEEK_SET, SEEK_CUR, SEEK_END

#include "os2/os2def.h"

// _fsopen sharing flags: what other opens may not do while this one is open.
#define SH_DENYRW 0x10  // neither read nor write
#define SH_DENYWR 0x20  // others may read, not write
#define SH_DENYRD 0x30  // others may write, not read
#define SH_DENYNO 0x40  // others may do both

namespace os2::crt {
struct StreamFile;
}
typedef os2::crt::StreamFile CRTFILE;

// The platform code of the last failed stream call of this thread.
APIRET* _doserrno_location(void);
#define _doserrno (*_doserrno_location())

CRTFILE* _fsopen(PCSZ pszFileName, PCSZ pszMode, int shflag);

namespace os2::crt {

int fclose(CRTFILE* pf);   // 0, or EOF when the stream failed at any time
int fflush(CRTFILE* pf);

int fgetc(CRTFILE* pf);
int ungetc(int c, CRTFILE* pf);  // one character may be pushed back
char* fgets(char* psz, int n, CRTFILE* pf);
size_t fread(void* pv, size_t size, size_t count, CRTFILE* pf);

int fputc(int c, CRTFILE* pf);
int fputs(const char* psz, CRTFILE* pf);
size_t fwrite(const void* pv, size_t size, size_t count, CRTFILE* pf);
int fprintf(CRTFILE* pf, const char* pszFormat, ...) __attribute__((format(printf, 2, 3)));
int vfprintf(CRTFILE* pf, const char* pszFormat, va_list args);

int fseek(CRTFILE* pf, long lOffset, int origin);
long ftell(CRTFILE* pf);
void rewind(CRTFILE* pf);

int feof(CRTFILE* pf);
int ferror(CRTFILE* pf);
void clearerr(CRTFILE* pf);

}  // namespace os2::crt
