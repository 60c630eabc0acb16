// RIRER: expands packed files into a target directory (see driver.cpp).
#include <cstdio>
#include <cstring>

#include "instmode/instmode.h"
#include "rirer.h"

// Prints the usage text for a lone help switch, and hands every other command line to RirerMain
// with the installation mode as a function pointer.
static const char szUsage[] =
    "usage: RIRER SOURCE [TARGET] [/N:NAME] [/P] [/C] [/F] [/V]\n"
    "       RIRER SOURCE /show\n"
    "       RIRER SOURCE /header [/C]\n"
    "       RIRER SOURCE /test [/N:NAME]\n"
    "       RIRER /stdin\n"
    "       RIRER /KaVuRePoLyMix CONTROL [SOURCEDIR] DRIVE: GROUP [FILE] [/SE] [/V]\n"
    "Expands the packed files, and copies the plain files, that match SOURCE (a file,\n"
    "a directory or a pattern with * and ?) into TARGET, an existing directory or a\n"
    "drive such as C:; without TARGET, to the names stored in the packed files.\n"
    "  /N:NAME  only the members stored under NAME (without directory)\n"
    "  /P       keep the directories of the stored names below TARGET\n"
    "  /C       create missing target directories; SOURCE and TARGET are not checked\n"
    "  /F       refuse to drop extended attributes the target cannot keep\n"
    "  /V       verify every write\n"
    "  /show    list the members and write nothing\n"
    "  /header  print every member header and write nothing\n"
    "  /test    decode every member and its extended attributes, write nothing, and\n"
    "           give each its size and ok, or the error expanding it would give\n"
    "  /stdin   read one command a line from standard input\n"
    "  /KaVuRePoLyMix  installation mode: the file groups of a control file, from\n"
    "           diskettes or DISK_n directories (/SE: no screens, no prompts)\n"
    "Paths are platform paths (C:\\DIR\\FILE or C:/DIR/FILE); a leading / is a switch.\n"
    "Exit status: 0 done, 1 a source not found, 2 a file failed, 3 Ctrl+C, 4 stopped.\n"
    "See RIRER(1).\n";

// Decides only between help and the driver. The argument count is tested first, so argv[1] is read
// only when it exists; a plain RIRER without arguments goes to RirerMain, as does "/?" followed by
// anything else.
int main(int argc, char** argv) {
  // Only the lone "--help" or "/?"; every other form is the driver's own.
  if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "/?") == 0)) {
    // fputs adds no newline, so the text carries its own last one.
    fputs(szUsage, stdout);
    return 0;
  }
  // RunInstallMode is passed, not called, so it runs only if the driver calls it. What RirerMain
  // returns becomes the exit status of the process.
  return RirerMain(argc, argv, RunInstallMode);
}
