// SHVAR: reads and changes the shared variable store from a shell.
//
//   SHVAR NAME          prints the value (store first, then environment); 1 when not set
//   SHVAR NAME=VALUE    sets NAME
//   SHVAR -d NAME       deletes NAME
//   SHVAR -l            lists the store, newest first, one NAME=value a line
//   SHVAR -w ...        the same, then holds the store until standard input ends;
//                       its standard output ends once the store is held
//
// The store lives while some process holds it; a SHVAR that created it lets go
// when it ends, so -w keeps what was set alive while other programs run.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sharedvarblock.h"
#include "support.h"

#define EXIT_SHVAR_OK       0
#define EXIT_SHVAR_NOTSET   1
#define EXIT_SHVAR_USAGE    2

// To standard output for "--help" (or "/?"), to standard error after bad usage.
static void Usage(FILE* f) {
  fputs("usage: SHVAR [-w] NAME | NAME=VALUE | -d NAME | -l\n"
        "  NAME        print the value of NAME (store, then environment); exit 1 when not set\n"
        "  NAME=VALUE  set NAME in the store\n"
        "  -d NAME     delete NAME from the store\n"
        "  -l          list the store, newest first\n"
        "  -w          then hold the store until standard input ends (output ends once it is held)\n"
        "The store lasts while some process holds it: a SHVAR that created it lets go when it ends.\n"
        "Exit status: 0 done, 1 NAME not set (or the store full), 2 bad usage. See SHVAR(1).\n",
        f);
}

static VOID PrintEntry(PCSZ pszEntry, PVOID pUser) {
  printf("%s\n", pszEntry);
}

static int QueryVar(PCSZ pszName) {
  ULONG cbValue = SHAREDVAR_BLOCK_SIZE;
  PSZ pszValue = (PSZ)malloc(cbValue);
  if (!pszValue) return EXIT_SHVAR_NOTSET;
  int rc = EXIT_SHVAR_NOTSET;
  if (QuerySharedVar(pszName, pszValue, &cbValue)) {
    fwrite(pszValue, 1, strnlen(pszValue, cbValue), stdout);  // a cut value has no terminator
    fputc('\n', stdout);
    rc = EXIT_SHVAR_OK;
  }
  free(pszValue);
  return rc;
}

static int SetVar(PSZ pszAssignment) {
  PSZ pszEq = strchr(pszAssignment, '=');
  *pszEq = '\0';
  return SetSharedVar(pszAssignment, pszEq + 1) ? EXIT_SHVAR_OK : EXIT_SHVAR_NOTSET;
}

static void HoldUntilInputEnds(void) {
  CHAR szStoreName[CCH_SHAREDVAR_STORE_NAME];
  PVOID pBlock = NULL;
  QuerySharedVarStoreName(szStoreName);
  ULONG fHeld = DosGetNamedSharedMem(&pBlock, szStoreName, PAG_READ | PAG_WRITE) == NO_ERROR;
  // The end of the output tells a reader that the store is held from now on.
  fclose(stdout);
  char ach[256];
  while (fread(ach, 1, sizeof ach, stdin) > 0) {
  }
  if (fHeld) DosFreeMem(pBlock);
}

int main(int argc, char* argv[]) {
  int iArg = 1;
  ULONG fHold = 0;
  int rc;

  if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "/?") == 0)) {
    Usage(stdout);
    return EXIT_SHVAR_OK;
  }
  if (iArg < argc && strcmp(argv[iArg], "-w") == 0) {
    fHold = 1;
    iArg++;
  }
  int cArgs = argc - iArg;
  if (cArgs == 1 && strcmp(argv[iArg], "-l") == 0) {
    EnumSharedVars(PrintEntry, NULL);
    rc = EXIT_SHVAR_OK;
  } else if (cArgs == 2 && strcmp(argv[iArg], "-d") == 0 && argv[iArg + 1][0] &&
             !strchr(argv[iArg + 1], '=')) {
    rc = SetSharedVar(argv[iArg + 1], NULL) ? EXIT_SHVAR_OK : EXIT_SHVAR_NOTSET;
  } else if (cArgs == 1 && argv[iArg][0] && argv[iArg][0] != '-' && argv[iArg][0] != '=') {
    rc = strchr(argv[iArg], '=') ? SetVar(argv[iArg]) : QueryVar(argv[iArg]);
  } else {
    Usage(stderr);
    return EXIT_SHVAR_USAGE;
  }
  if (fHold)
    HoldUntilInputEnds();
  else
    fflush(stdout);
  return rc;
}
