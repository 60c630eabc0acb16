// Names and console text between the process's code page and the host's
// character set (design: Names).
//
// Programs of the layer see names, arguments and environment in their code page
// (OS2_CODEPAGE, 850 when unset); the host keeps names in its own character set,
// OS2_HOSTCHARSET (any name the C library's converter knows; UTF-8 when unset).
// OS2_HOSTCHARSET=raw passes the bytes of the code page to the host unchanged,
// as does a code page that the layer does not know. A text of plain ASCII
// passes unchanged without a conversion.
//
// What the code page cannot hold comes in as '?', one for each such character
// of the host: such a name is listed, but does not name the host's entry (it is
// no name of the platform). A platform name that is no text of its code page
// (a lead byte without its trail byte), or that the host's set cannot hold, has
// no host name at all.
#pragma once
#include <string>
#include <string_view>

namespace os2 {

// True when names and text are converted (neither raw nor an unknown code page).
bool ConvertsNames();

// The host name of a platform name; false when it has none (above).
bool NameToHost(std::string_view platform, std::string& host);
// The platform name of a host name; false when a character of it came in as
// '?' (the result is the name as listed, and names no host entry).
bool NameFromHost(std::string_view host, std::string& platform);

// Text of the code page for the host and back: what the other side cannot hold
// becomes '?'.
std::string TextToHost(std::string_view text);
std::string TextFromHost(std::string_view text);

// Environment variables whose values are host paths of the layer itself
// (OS2_DRIVES, OS2_USER_INI, TMPDIR, ...): they keep their host bytes on the
// way in and out. `entry` is "NAME=VALUE".
bool IsHostVariable(std::string_view entry);

// Standard output and error of the host's C library (stdout, stderr) become
// streams that convert what the program writes to the host's set; done once at
// start-up. Output written with DosWrite or DosPutMessage to the standard
// handles or to a terminal goes through ConsoleText.
void ConvertStandardStreams();
// The bytes to write for `text` written to descriptor fd: converted when fd is
// standard output or error or a terminal, else unchanged. A lead byte at the
// end of one write waits for its trail byte in the next write to that fd.
std::string ConsoleText(int fd, std::string_view text);
// True when what is written to descriptor fd is console text (above).
bool IsConsole(int fd);

}  // namespace os2
