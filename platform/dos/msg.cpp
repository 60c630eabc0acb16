// DosBindMessages, DosGetMessage, DosPutMessage and the system message table.
//
// The platform keeps its messages in message files; a program may bind the
// messages it needs into itself so that they are found without the file. Here
// the system message file is the table below (the texts the layer's error codes
// stand for), and a program's bound messages are registered at start-up.
#include "os2/dosmsg.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/faults.h"
#include "internal/hostcharset.h"
#include "internal/hostpath.h"
#include "os2/errors.h"

namespace {

// One-letter names keep the class column of the table narrow. They are undefined right after it,
// so that the letters stay free for the code below.
#define E MSG_CLASS_ERROR
#define W MSG_CLASS_WARNING
#define I MSG_CLASS_INFO

// The system message file: one entry per platform error code the layer can
// answer, and the few general texts every program may show.
constexpr BOUNDMSG kSystemMessages[] = {
    {0, I, "The system has completed the requested operation.\r\n"},
    {1, E, "The system does not support the function requested.\r\n"},
    {2, E, "The system cannot find the file specified.\r\n"},
    {3, E, "The system cannot find the path specified.\r\n"},
    {4, E, "The system cannot open the file.\r\n"},
    {5, E, "Access is denied.\r\n"},
    {6, E, "The file handle is incorrect.\r\n"},
    {8, E, "There is not enough memory available to process this command.\r\n"},
    {12, E, "The access code is incorrect.\r\n"},
    {13, E, "The data is incorrect.\r\n"},
    {15, E, "The system cannot find the drive specified.\r\n"},
    {16, E, "The directory cannot be removed.\r\n"},
    {17, E, "The system cannot move the file to a different disk drive.\r\n"},
    {18, E, "There are no more files.\r\n"},
    {19, E, "The diskette is write-protected.\r\n"},
    {20, E, "The system cannot find the device specified.\r\n"},
    {21, E, "The drive is not ready.\r\n"},
    {23, E, "Data error (cyclic redundancy check).\r\n"},
    {24, E, "The program issued a command but the command length is incorrect.\r\n"},
    {25, E, "The drive cannot locate a specific area or track on the disk.\r\n"},
    {26, E, "The specified disk or diskette cannot be accessed.\r\n"},
    {27, E, "The drive cannot find the sector requested.\r\n"},
    {28, E, "The printer is out of paper.\r\n"},
    {29, E, "The system cannot write to the specified device.\r\n"},
    {30, E, "The system cannot read from the specified device.\r\n"},
    {31, E, "A device attached to the system is not functioning.\r\n"},
    {32, E, "The process cannot access the file because it is being used by another process.\r\n"},
    {33, E, "The process cannot access the file because another process has locked a portion of the file.\r\n"},
    {36, E, "Too many files opened for sharing.\r\n"},
    {38, E, "The end of the file was reached.\r\n"},
    {50, E, "The request is not supported.\r\n"},
    {52, E, "A duplicate name exists.\r\n"},
    {80, E, "The file exists.\r\n"},
    {82, E, "The directory or file cannot be created.\r\n"},
    {87, E, "The parameter is incorrect.\r\n"},
    {95, E, "A system call was interrupted.\r\n"},
    {108, E, "The disk is in use or locked by another process.\r\n"},
    {109, E, "The pipe has been ended.\r\n"},
    {110, E, "The system cannot open the device or file specified.\r\n"},
    {111, E, "The file name is too long.\r\n"},
    {112, E, "There is not enough space on the disk.\r\n"},
    {113, E, "No more internal file identifiers are available.\r\n"},
    {114, E, "The target internal file identifier is incorrect.\r\n"},
    {117, E, "The device control request is not correct.\r\n"},
    {121, E, "The semaphore timeout period has expired.\r\n"},
    {123, E, "The file name, directory name, or volume label syntax is incorrect.\r\n"},
    {124, E, "The system call level is not correct.\r\n"},
    {128, E, "There are no child processes to wait for.\r\n"},
    {131, E, "An attempt was made to move the file pointer before the beginning of the file.\r\n"},
    {132, E, "The file pointer cannot be set on the specified device or file.\r\n"},
    {145, E, "The directory is not empty.\r\n"},
    {170, E, "The requested resource is in use.\r\n"},
    {186, E, "The flag passed is not correct.\r\n"},
    {191, E, "The program file does not have a valid signature.\r\n"},
    {193, E, "The program is not a valid application.\r\n"},
    {206, E, "The file name or extension is too long.\r\n"},
    {208, E, "The global filename characters, * or ?, are entered incorrectly or too many\r\n"
             "global filename characters are specified.\r\n"},
    {231, E, "All pipe instances are busy.\r\n"},
    {255, E, "The extended attribute list is inconsistent.\r\n"},
    {275, E, "The extended attributes did not fit in the buffer.\r\n"},
    {276, E, "The extended attribute file on the file system is damaged.\r\n"},
    {279, E, "The extended attribute list is too long.\r\n"},
    {282, E, "The destination file system does not support extended attributes.\r\n"},
    {283, E, "The file has critical extended attributes and cannot be used by this program.\r\n"},
    {284, W, "The extended attributes for the file or directory\r\n"
             "were discarded because the target file system does not\r\n"
             "support extended attributes.\r\n"},
    {288, E, "The caller does not own the semaphore.\r\n"},
    {298, E, "Too many posts were made to the semaphore.\r\n"},
    {299, E, "The event semaphore is already posted.\r\n"},
    {300, E, "The event semaphore is already reset.\r\n"},
    {301, E, "The semaphore is busy.\r\n"},
    {303, E, "The process identifier is not correct.\r\n"},
    {316, E, "The message is too long for the buffer.\r\n"},
    {317, E, "The system cannot find message %1 in message file %2.\r\n"},
    {318, E, "The system cannot access message file %1.\r\n"},
    {319, E, "The format of message file %1 is not correct.\r\n"},
    {320, E, "The number of message inserts is not correct.\r\n"},
    {321, E, "The message function cannot be performed.\r\n"},
    {332, E, "The queue name already exists.\r\n"},
    {337, E, "The queue handle is not correct.\r\n"},
    {342, E, "The queue is empty.\r\n"},
    {343, E, "The queue name does not exist.\r\n"},
    {369, E, "The session identifier is not correct.\r\n"},
    {457, E, "The session cannot be started in the background.\r\n"},
    {487, E, "The address is not valid.\r\n"},
    {640, E, "The timeout period has expired.\r\n"},
    {1803, E, "The resource cannot be found.\r\n"},
    {1804, E, "The resource type is not correct.\r\n"},
};

#undef E
#undef W
#undef I

// One registered set of messages. The two strings are copies, but msgs is only a view: the
// caller's array and the texts it points to must stay alive and unchanged as long as messages can
// be looked up.
struct BoundTable {
  std::string file;       // base name, upper case
  std::string component;  // three letters
  std::span<const BOUNDMSG> msgs;
};

// Guards g_bound, which DosBindMessages appends to and DosGetMessage walks.
std::mutex g_lock;
std::vector<BoundTable> g_bound;  // searched from the back: later tables first

// Gives the key under which message files are compared: drive and directories are dropped and a to
// z are folded, so c:\app\my.msg and MY.MSG both become MY.MSG. The argument must not be null;
// callers with an optional name pass an empty string instead.
std::string BaseNameUpper(PCSZ psz) {
  std::string_view v(psz);
  size_t cut = v.find_last_of("\\/:");
  if (cut != std::string_view::npos) v.remove_prefix(cut + 1);
  std::string s(v);
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// A linear search, so the entries need no order, and of duplicate numbers the first wins. The
// result points into the array behind the span, not to a copy.
const BOUNDMSG* FindIn(std::span<const BOUNDMSG> msgs, ULONG n) {
  for (const BOUNDMSG& m : msgs)
    if (m.usMsgNumber == n) return &m;
  return nullptr;
}

// "SYSnnnn: " before error and warning texts, as the platform renders them.
std::string Prefix(const std::string& component, char chClass, ULONG n) {
  // Texts of any other class, such as information, are shown without a number.
  if (chClass != MSG_CLASS_ERROR && chClass != MSG_CLASS_WARNING) return {};
  char num[16];
  // At least four digits, padded with zeros: 2 gives "0002: ", so component SYS yields "SYS0002:
  // ". The remainder keeps the field at four, so 12345 shows as 2345.
  std::snprintf(num, sizeof num, "%04lu: ", static_cast<unsigned long>(n % 10000));
  return component + num;
}

// Replaces %1..%9 by the inserts; a %n without an insert stays as it is.
std::string Expand(std::string_view text, PCHAR* pTable, ULONG cTable) {
  // Works in one pass over the text. Inserts go straight to the output and are not scanned again,
  // so a "%1" inside an insert stays literal.
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Just one digit is read, so "%12" is insert 1 followed by the character 2. "%0", "%%" and a
    // percent sign at the end of the text are copied as they stand.
    if (c == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
      ULONG k = static_cast<ULONG>(text[i + 1] - '1');
      // A null table or a null entry counts as a missing insert; the percent sign and its digit
      // then both reach the output.
      if (k < cTable && pTable && pTable[k]) {
        out += pTable[k];
        // Steps over the percent sign; the loop's own increment then passes the digit.
        ++i;
        continue;
      }
    }
    out += c;
  }
  return out;
}

// Copies what fits and reports the number of bytes copied, not the full length. No terminating
// zero is added, so the caller must go by the count. With a text of 50 bytes and a buffer of 20,
// 20 bytes are delivered and the result is ERROR_MR_MSG_TOO_LONG.
APIRET Deliver(const std::string& text, PCHAR pBuf, ULONG cbBuf, PULONG pcbMsg, APIRET rc) {
  ULONG cb = static_cast<ULONG>(text.size());
  if (cb > cbBuf) {
    cb = cbBuf;
    // A failure passed in outranks truncation, so the caller still learns why the retrieval
    // failed.
    if (rc == NO_ERROR) rc = ERROR_MR_MSG_TOO_LONG;
  }
  std::memcpy(pBuf, text.data(), cb);
  if (pcbMsg) *pcbMsg = cb;
  return rc;
}

// The platform's own message about a failed retrieval, rendered like any other.
APIRET DeliverFailure(APIRET rc, ULONG ulMsgNumber, PCSZ pszFile, PCHAR pBuf, ULONG cbBuf,
                      PULONG pcbMsg) {
  // The result is used without a null test, so the system table must keep an entry for each code
  // passed in here: ERROR_MR_MID_NOT_FOUND and ERROR_MR_UN_ACC_MSGF.
  const BOUNDMSG* m = FindIn(kSystemMessages, rc);
  char num[16];
  std::snprintf(num, sizeof num, "%04lu", static_cast<unsigned long>(ulMsgNumber));
  std::string file = BaseNameUpper(pszFile ? pszFile : "");
  // The inserts point into the local num and file, which live until Expand has copied them. The
  // order follows the text for a message not found: %1 is the number, %2 the file.
  PCHAR ins[2] = {num, file.data()};
  PCHAR* table = ins;
  ULONG count = 2;
  // The text for an inaccessible file names the file as %1 and has no place for the number. Asking
  // for message 42 of an unregistered app.msg gives "SYS0318: The system cannot access message
  // file APP.MSG."
  if (rc == ERROR_MR_UN_ACC_MSGF) {
    ins[0] = file.data();
    count = 1;
  }
  std::string text = Prefix("SYS", m->chClass, rc) + Expand(m->pszText, table, count);
  return Deliver(text, pBuf, cbBuf, pcbMsg, rc);
}

}  // namespace

// Adds a table without looking for an earlier one of the same file; both stay, and the newer hides
// the older just for the numbers it holds. An empty table is accepted and still makes its file
// known, which changes the error DosGetMessage gives for it.
APIRET DosBindMessages(PCSZ pszMsgFile, PCSZ pszComponent, PCBOUNDMSG pMsgs, ULONG cMsgs) {
  OS2_FAULT_POINT("DosBindMessages");
  if (!pszMsgFile || !pszComponent || (!pMsgs && cMsgs)) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> guard(g_lock);
  g_bound.push_back({BaseNameUpper(pszMsgFile), std::string(pszComponent).substr(0, 3),
                     std::span<const BOUNDMSG>(pMsgs, cMsgs)});
  return NO_ERROR;
}

APIRET DosGetMessage(PCHAR* pTable, ULONG cTable, PCHAR pBuf, ULONG cbBuf, ULONG ulMsgNumber,
                     PCSZ pszFile, PULONG pcbMsg) {
  OS2_FAULT_POINT("DosGetMessage");
  if (!pBuf || !pcbMsg) return ERROR_INVALID_PARAMETER;
  *pcbMsg = 0;
  // The texts can address inserts %1 to %9 only.
  if (cTable > 9) return ERROR_MR_INV_IVCOUNT;
  std::string file = BaseNameUpper(pszFile ? pszFile : "");
  bool isSystem = file == MSG_SYSTEM_FILE;

  const BOUNDMSG* m = nullptr;
  std::string component = "SYS";
  // Tells the two failures apart: a known file lacking the number, or a file nobody registered.
  // The system file is known from the start because its table is built in.
  bool known = isSystem;
  {
    // The lock is needed for the walk only. Afterwards component is a copy and m points into the
    // registered array, not into g_bound, so a later registration that moves the vector's elements
    // does not disturb them.
    std::lock_guard<std::mutex> guard(g_lock);
    // Goes on past tables of the right file that lack the number, so several tables can together
    // make up one file.
    for (auto it = g_bound.rbegin(); it != g_bound.rend() && !m; ++it) {
      if (it->file != file) continue;
      known = true;
      m = FindIn(it->msgs, ulMsgNumber);
      if (m) component = it->component;
    }
  }
  // Comes after the bound tables, so a program that binds messages under the system file's name
  // overrides the built-in texts.
  if (!m && isSystem) m = FindIn(kSystemMessages, ulMsgNumber);
  if (!m)
    return DeliverFailure(known ? ERROR_MR_MID_NOT_FOUND : ERROR_MR_UN_ACC_MSGF, ulMsgNumber,
                          pszFile, pBuf, cbBuf, pcbMsg);
  std::string text = Prefix(component, m->chClass, ulMsgNumber) +
                     Expand(m->pszText, pTable, cTable);
  return Deliver(text, pBuf, cbBuf, pcbMsg, NO_ERROR);
}

APIRET DosPutMessage(HFILE hfile, ULONG cbMsg, PCHAR pBuf) {
  OS2_FAULT_POINT("DosPutMessage");
  if (!pBuf && cbMsg) return ERROR_INVALID_PARAMETER;
  // Messages are console output: the message file's CR LF become the host's LF.
  std::string text;
  text.reserve(cbMsg);
  for (ULONG i = 0; i < cbMsg; ++i) {
    // Drops a CR only when an LF follows within this buffer; a lone CR, or one that is the last
    // byte, is kept.
    if (pBuf[i] == '\r' && i + 1 < cbMsg && pBuf[i + 1] == '\n') continue;
    text += pBuf[i];
  }
  // Standard handles are the host's descriptors of the same number; their
  // text goes in the host's character set.
  int fd = static_cast<int>(hfile);
  // The conversion can change the length, so the loop below goes by the new size and not by cbMsg.
  text = os2::ConsoleText(fd, text);
  size_t done = 0;
  // A write may take only part of the text, so the loop resumes at the first unwritten byte. One
  // interrupted by a signal before writing anything is repeated. After any other error, what was
  // already written stays written.
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os2::ErrorFromErrno(errno);
    }
    done += static_cast<size_t>(n);
  }
  return NO_ERROR;
}
