// MKINSCTL SCRIPT OUTPUT
//
// Writes an installation control file (the input of RIRER's installation
// mode) from a small script, one statement a line ('#' starts a comment):
//
//   title TEXT                      the product title (at most 63 characters)
//   group CODE [next CODE] [dir DIR] [count N] [list OFFSET]
//                                   a group entry; its file lines follow
//   file DISK NAME                  a file record of the last group (8.3 name)
//
// Groups are written in the order given, their file lists after the table in
// the same order. "count" and "list" replace the record count and the list
// offset that would be written, to make damaged control files on purpose.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Turns a text script into a binary control file in two passes over memory. ParseScript checks
// each statement and collects the title and the groups with their files; Build then computes the
// size, lays out title, group table and file lists in one zeroed buffer and fills in the offsets.
// The length limits enforced while parsing are what keeps the copies in Build inside their fields,
// so the two must be changed together. main writes the buffer out after both have succeeded.
constexpr size_t kTitleField = 64;
// The group entries start here, at byte 144, whatever the title's length.
constexpr size_t kGroupTable = 0x90;
// 13 bytes before the directory plus its field of 64 make 77.
constexpr size_t kGroupLen = 77;
// One byte for the disk and 13 for the name.
constexpr size_t kRecordLen = 14;
constexpr size_t kDirField = 64;
constexpr size_t kNameField = 13;

struct FileRecord {
  unsigned disk;
  std::string name;
};

struct Group {
  unsigned code = 0;
  unsigned next = 0;
  std::string dir;
  std::vector<FileRecord> files;
  // -1 means that the real value is written; 0 cannot serve for that, as it is a value the script
  // may ask for.
  long countOverride = -1;
  long listOverride = -1;
};

// Returns false so that a caller can report and give up in one statement.
bool Fail(int line, const std::string& why) {
  std::cerr << "MKINSCTL: line " << line << ": " << why << "\n";
  return false;
}

// Base 0 accepts decimal, hexadecimal and octal: "10" is 10, "0x10" is 16 and "010" is 8. The
// empty string is refused first because strtoul would read it as 0 with nothing left over. A
// number too large for the type comes back as the maximum and fails the test against max. On
// failure *value is left alone.
bool ParseNumber(const std::string& s, unsigned long max, unsigned long* value) {
  if (s.empty()) return false;
  char* end = nullptr;
  unsigned long v = std::strtoul(s.c_str(), &end, 0);
  if (*end != '\0' || v > max) return false;
  *value = v;
  return true;
}

// Fills title and groups as it reads, so after a false return they may hold part of the script and
// must not be used.
bool ParseScript(std::istream& in, std::string& title, std::vector<Group>& groups) {
  std::string text;
  int line = 0;
  while (std::getline(in, text)) {
    ++line;
    // The cut comes before the words are split, so a '#' ends the text even inside a title or a
    // name.
    size_t hash = text.find('#');
    if (hash != std::string::npos) text.resize(hash);
    std::istringstream words(text);
    std::string word;
    // Blank lines and pure comments are skipped after line was counted, which keeps the numbers in
    // messages true to the script.
    if (!(words >> word)) continue;
    if (word == "title") {
      std::getline(words, title);
      size_t first = title.find_first_not_of(" \t");
      title = first == std::string::npos ? "" : title.substr(first);
      // Taking off '\r' as well lets scripts with CR LF line ends give the same title.
      while (!title.empty() && (title.back() == ' ' || title.back() == '\t' || title.back() == '\r'))
        title.pop_back();
      // 63 characters leave at least one zero byte at the end of the 64-byte field.
      if (title.size() >= kTitleField) return Fail(line, "title longer than 63 characters");
    } else if (word == "group") {
      Group g;
      std::string v;
      unsigned long n;
      if (!(words >> v) || !ParseNumber(v, 255, &n)) return Fail(line, "group code 0 to 255 expected");
      g.code = static_cast<unsigned>(n);
      // The fields come as pairs in any order; if one is repeated, the last value stands.
      while (words >> word) {
        if (!(words >> v)) return Fail(line, "value missing after " + word);
        if (word == "next") {
          if (!ParseNumber(v, 255, &n)) return Fail(line, "next group code 0 to 255 expected");
          g.next = static_cast<unsigned>(n);
        } else if (word == "dir") {
          // At most 63 characters from byte 13 of an entry end at byte 75, so the last of the 77
          // bytes stays zero.
          if (v.size() >= kDirField) return Fail(line, "directory longer than 63 characters");
          g.dir = v;
        } else if (word == "count") {
          if (!ParseNumber(v, 255, &n)) return Fail(line, "count 0 to 255 expected");
          g.countOverride = static_cast<long>(n);
        } else if (word == "list") {
          if (!ParseNumber(v, 0xFFFF, &n)) return Fail(line, "list offset 0 to 65535 expected");
          g.listOverride = static_cast<long>(n);
        } else {
          return Fail(line, "unknown group field " + word);
        }
      }
      groups.push_back(g);
    } else if (word == "file") {
      if (groups.empty()) return Fail(line, "file before the first group");
      std::string disk, name, extra;
      unsigned long n;
      if (!(words >> disk >> name) || !ParseNumber(disk, 255, &n))
        return Fail(line, "file DISK NAME expected");
      if (words >> extra) return Fail(line, "unexpected " + extra);
      if (name.size() >= kNameField) return Fail(line, "file name longer than 12 characters");
      // The count is stored in a single byte, which ends at 255.
      if (groups.back().files.size() >= 255) return Fail(line, "more than 255 files in a group");
      groups.back().files.push_back({static_cast<unsigned>(n), name});
    } else {
      return Fail(line, "unknown statement " + word);
    }
  }
  return true;
}

// Stores the low byte first: 298, or 0x012A, becomes 2A 01. The buffer must already reach past at
// + 1.
void PutWord(std::vector<unsigned char>& out, size_t at, unsigned v) {
  out[at] = static_cast<unsigned char>(v & 0xFF);
  out[at + 1] = static_cast<unsigned char>((v >> 8) & 0xFF);
}

bool Build(const std::string& title, const std::vector<Group>& groups,
           std::vector<unsigned char>& out) {
  // The lists begin right behind the table: with two groups at 144 + 2 * 77 = 298.
  size_t listStart = kGroupTable + groups.size() * kGroupLen;
  size_t total = listStart;
  for (const Group& g : groups) total += g.files.size() * kRecordLen;
  // List offsets are 16-bit words, so a larger file would have lists that PutWord could not point
  // to.
  if (total > 0xFFFF) {
    std::cerr << "MKINSCTL: a control file holds at most 65535 bytes\n";
    return false;
  }
  // The zeros end the shorter strings and fill the bytes that are not set below.
  out.assign(total, 0);
  std::memcpy(out.data(), title.data(), title.size());
  size_t list = listStart;
  for (size_t i = 0; i < groups.size(); ++i) {
    const Group& g = groups[i];
    size_t at = kGroupTable + i * kGroupLen;
    out[at] = static_cast<unsigned char>(g.code);
    out[at + 1] = static_cast<unsigned char>(g.next);
    // An override changes just the number written. The list itself stays where it belongs, so the
    // other groups are not disturbed.
    PutWord(out, at + 2, static_cast<unsigned>(g.listOverride >= 0 ? g.listOverride : list));
    out[at + 4] = static_cast<unsigned char>(g.countOverride >= 0 ? g.countOverride : g.files.size());
    std::memcpy(&out[at + 13], g.dir.data(), g.dir.size());
    for (const FileRecord& f : g.files) {
      out[list] = static_cast<unsigned char>(f.disk);
      std::memcpy(&out[list + 1], f.name.data(), f.name.size());
      // Runs on across the groups, so the next group's list starts where this one ends; a group
      // without files gets the offset of the list after it.
      list += kRecordLen;
    }
  }
  return true;
}

constexpr char kUsage[] =
    "usage: MKINSCTL SCRIPT OUTPUT\n"
    "Writes the installation control file OUTPUT (the input of RIRER's installation\n"
    "mode) from SCRIPT, one statement a line ('#' starts a comment):\n"
    "  title TEXT                    the product title (at most 63 characters)\n"
    "  group CODE [next CODE] [dir DIR] [count N] [list OFFSET]\n"
    "                                a group entry (codes 0 to 255; next 0, the\n"
    "                                default, ends the chain; dir from the root of the\n"
    "                                target drive, as \\ZQM); its file lines follow\n"
    "  file DISK NAME                a file of the last group: on diskette DISK\n"
    "                                (DISK_n directory; 0 the only diskette), 8.3 NAME\n"
    "count and list replace what would be written, for damaged files on purpose.\n"
    "Exit status: 0 written, 1 a script error (with its line) or a file failed,\n"
    "2 bad usage. See MKINSCTL(1).\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "/?") == 0)) {
    std::cout << kUsage;
    return 0;
  }
  if (argc != 3) {
    std::cerr << "usage: MKINSCTL SCRIPT OUTPUT\nsee MKINSCTL --help\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::cerr << "MKINSCTL: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::string title;
  std::vector<Group> groups;
  // Both steps finish before OUTPUT is opened, so a faulty script leaves an existing file
  // untouched.
  if (!ParseScript(in, title, groups)) return 1;
  std::vector<unsigned char> out;
  if (!Build(title, groups, out)) return 1;
  std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
  // Closing flushes the buffer, so a write error may show up only now. The test after it also
  // covers a failed open, as the stream keeps its error state.
  file.close();
  if (!file) {
    std::cerr << "MKINSCTL: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
