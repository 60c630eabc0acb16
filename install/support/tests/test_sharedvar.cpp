// Shared variable store: the list's bytes after each operation, lookups, the
// size rules of QuerySharedVar, growth, the size limit, failures that leave the
// store as it was, and the store shared by several processes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "sharedvarblock.h"
#include "support.h"
#include "support_test.h"

namespace {

using supporttest::InChild;
using supporttest::RunSelf;

// The store's list, its closing zero bytes included; "" when there is no store.
std::string ListBytes() {
  CHAR szName[CCH_SHAREDVAR_STORE_NAME];
  QuerySharedVarStoreName(szName);
  PVOID pv = nullptr;
  if (DosGetNamedSharedMem(&pv, szName, PAG_READ | PAG_WRITE) != NO_ERROR) return "";
  std::string list(static_cast<const char*>(pv), SharedVarListSize(static_cast<PCSZ>(pv)));
  DosFreeMem(pv);
  return list;
}

ULONG CommittedBytes() {
  CHAR szName[CCH_SHAREDVAR_STORE_NAME];
  QuerySharedVarStoreName(szName);
  PVOID pv = nullptr;
  if (DosGetNamedSharedMem(&pv, szName, PAG_READ | PAG_WRITE) != NO_ERROR) return 0;
  ULONG cb = SHAREDVAR_BLOCK_SIZE, fl = 0;
  DosQueryMem(pv, &cb, &fl);
  DosFreeMem(pv);
  return (fl & PAG_COMMIT) ? cb : 0;
}

std::string Query(const char* name, ULONG* pFound = nullptr) {
  static char buf[SHAREDVAR_BLOCK_SIZE];
  ULONG cb = sizeof buf;
  ULONG found = QuerySharedVar(name, buf, &cb);
  if (pFound) *pFound = found;
  return found ? std::string(buf, cb - 1) : std::string();
}

// Child side: sets and deletes what the mode says and prints the results.
int ChildMain(const char* mode) {
  if (std::strcmp(mode, "commitfail") == 0) {
    // Run with DosSetMem failing on the second set's commit.
    ULONG first = SetSharedVar("A", "1");
    ULONG second = SetSharedVar("A", "2");
    std::printf("%lu %lu %s", (unsigned long)first, (unsigned long)second, Query("A").c_str());
    return 0;
  }
  if (std::strcmp(mode, "setquery") == 0) {
    // Sets A to "child", then prints the result and what a lookup of A gives.
    ULONG set = SetSharedVar("A", "child");
    ULONG found = 0;
    std::string value = Query("A", &found);
    std::printf("%lu %lu %s", (unsigned long)set, (unsigned long)found, value.c_str());
    return 0;
  }
  return 99;
}
SUPPORT_TEST_CHILD_MAIN(ChildMain);

class SharedVar : public supporttest::InstanceTest {};

TEST_F(SharedVar, ProductPrefix) {
  CHAR sz[8];
  std::memset(sz, 'x', sizeof sz);
  GetProductPrefix(sz);
  EXPECT_EQ(std::string(sz, 4), std::string("ZQM\0", 4));
  CHAR szStore[CCH_SHAREDVAR_STORE_NAME];
  QuerySharedVarStoreName(szStore);
  EXPECT_STREQ(szStore, "\\SHAREMEM\\VARSZQM");
}

TEST_F(SharedVar, ListBytesAfterEachOperation) {
  using namespace std::string_literals;
  EXPECT_EQ(ListBytes(), "");
  ASSERT_EQ(SetSharedVar("A", "1"), 1u);
  EXPECT_EQ(ListBytes(), "A=1\0\0"s);
  ASSERT_EQ(SetSharedVar("b", "2"), 1u);
  EXPECT_EQ(ListBytes(), "B=2\0A=1\0\0"s);
  ASSERT_EQ(SetSharedVar("A", "3"), 1u);
  EXPECT_EQ(ListBytes(), "A=3\0B=2\0\0"s);
  ASSERT_EQ(SetSharedVar("B", nullptr), 1u);  // the last entry
  EXPECT_EQ(ListBytes(), "A=3\0\0"s);
  ASSERT_EQ(SetSharedVar("NOSUCH", nullptr), 1u);
  EXPECT_EQ(ListBytes(), "A=3\0\0"s);
  ASSERT_EQ(SetSharedVar("a", nullptr), 1u);
  EXPECT_EQ(ListBytes(), "\0\0"s);
  EXPECT_EQ(SetSharedVar(nullptr, "1"), 0u);
  EXPECT_EQ(SetSharedVar("", "1"), 0u);
  EXPECT_EQ(SetSharedVar("A=B", "1"), 0u);  // would read as A with the value B=1
  EXPECT_EQ(SetSharedVar("A=B", nullptr), 0u);
  EXPECT_EQ(ListBytes(), "\0\0"s);
}

TEST_F(SharedVar, TheStoresOwnOperations) {
  using namespace std::string_literals;
  CHAR szName[CCH_SHAREDVAR_STORE_NAME];
  QuerySharedVarStoreName(szName);
  PVOID pv = nullptr;
  ASSERT_EQ(CreateSharedVarBlock(szName, &pv), 1u);
  EXPECT_EQ(CreateSharedVarBlock(szName, &pv), 0u);  // the name is taken
  PSZ pBlock = static_cast<PSZ>(pv);
  EXPECT_EQ(SharedVarListSize(pBlock), 2u);
  ASSERT_EQ(SetSharedVar("AB", "1"), 1u);
  ASSERT_EQ(SetSharedVar("B", "22"), 1u);  // list: B=22, AB=1, zero
  EXPECT_EQ(SharedVarListSize(pBlock), 11u);
  EXPECT_EQ(FindSharedVar(pBlock, "B"), pBlock);
  EXPECT_EQ(FindSharedVar(pBlock, "AB"), pBlock + 5);
  EXPECT_EQ(FindSharedVar(pBlock, "A"), nullptr);
  EXPECT_EQ(DeleteSharedVar(pBlock, "A"), 0u);
  EXPECT_EQ(DeleteSharedVar(pBlock, "AB"), 1u);  // the last entry: one byte moved
  EXPECT_EQ(std::string(pBlock, SharedVarListSize(pBlock)), "B=22\0\0"s);
  EXPECT_EQ(DeleteSharedVar(pBlock, "B"), 1u);
  EXPECT_EQ(std::string(pBlock, SharedVarListSize(pBlock)), "\0\0"s);
  struct Case {
    ULONG size, shortfall;
  } cases[] = {{2, 0}, {SHAREDVAR_PAGE_SIZE, 0}, {SHAREDVAR_PAGE_SIZE + 1, 1}, {5000, 904}};
  for (const auto& c : cases) EXPECT_EQ(QueryCommitShortfall(pv, c.size), c.shortfall) << c.size;
  DosFreeMem(pv);
}

TEST_F(SharedVar, DeletingWithoutAStoreCreatesAnEmptyOne) {
  using namespace std::string_literals;
  ASSERT_EQ(SetSharedVar("VERIDERO", nullptr), 1u);
  EXPECT_EQ(ListBytes(), "\0\0"s);
}

TEST_F(SharedVar, ANameMatchesOnlyAtTheStartOfAnEntry) {
  unsetenv("DIR");
  ASSERT_EQ(SetSharedVar("INSTDIR", "X"), 1u);
  ULONG found = 9;
  EXPECT_EQ(Query("DIR", &found), "");
  EXPECT_EQ(found, 0u);
  ASSERT_EQ(SetSharedVar("OTHER", "DIR=5"), 1u);
  EXPECT_EQ(Query("dir", &found), "");
  EXPECT_EQ(found, 0u);
  EXPECT_EQ(Query("instdir", &found), "X");
  EXPECT_EQ(found, 1u);
}

TEST_F(SharedVar, SizeRulesOfTheLookup) {
  ASSERT_EQ(SetSharedVar("TWELVE", "abcdefghijkl"), 1u);
  struct Case {
    ULONG cap;
    ULONG size;        // after the call
    size_t cmp;        // bytes that must match the value
    bool terminated;
  } cases[] = {
      {10, 10, 10, false},  // cut, no terminator, size unchanged
      {12, 12, 12, false},
      {13, 13, 12, true},   // just fits
      {64, 13, 12, true},
  };
  for (const auto& c : cases) {
    char buf[80];
    std::memset(buf, '#', sizeof buf);
    ULONG cb = c.cap;
    EXPECT_EQ(QuerySharedVar("twelve", buf, &cb), 1u) << c.cap;
    EXPECT_EQ(cb, c.size) << c.cap;
    EXPECT_EQ(std::string(buf, c.cmp), std::string("abcdefghijkl", c.cmp)) << c.cap;
    EXPECT_EQ(buf[c.cmp], c.terminated ? '\0' : '#') << c.cap;
  }
  // Not found anywhere: an empty string and size 0.
  unsetenv("MISSING");
  char buf[8] = "zzzzzzz";
  ULONG cb = sizeof buf;
  EXPECT_EQ(QuerySharedVar("MISSING", buf, &cb), 0u);
  EXPECT_EQ(cb, 0u);
  EXPECT_EQ(buf[0], '\0');
}

TEST_F(SharedVar, TheEnvironmentServesWhenTheStoreLacksTheName) {
  setenv("ZQMSUPPORTTEST", "from-env", 1);
  ULONG found = 0;
  // No store at all.
  EXPECT_EQ(Query("zqmsupporttest", &found), "from-env");
  EXPECT_EQ(found, 1u);
  EXPECT_EQ(ListBytes(), "");  // a lookup creates no store
  // A store without the name, then with it: the store comes first.
  ASSERT_EQ(SetSharedVar("OTHER", "1"), 1u);
  EXPECT_EQ(Query("ZQMSUPPORTTEST"), "from-env");
  ASSERT_EQ(SetSharedVar("ZQMSUPPORTTEST", "from-store"), 1u);
  EXPECT_EQ(Query("ZQMSUPPORTTEST"), "from-store");
  unsetenv("ZQMSUPPORTTEST");
}

TEST_F(SharedVar, AListGrowingPastOnePageCommitsTheNext) {
  std::string value(100, 'v');
  ASSERT_EQ(SetSharedVar("V0", value.c_str()), 1u);
  EXPECT_EQ(CommittedBytes(), SHAREDVAR_PAGE_SIZE);
  for (int i = 1; i < 50; ++i) ASSERT_EQ(SetSharedVar(("V" + std::to_string(i)).c_str(), value.c_str()), 1u);
  size_t listSize = ListBytes().size();
  EXPECT_GT(listSize, SHAREDVAR_PAGE_SIZE);
  EXPECT_EQ(CommittedBytes(), 2 * SHAREDVAR_PAGE_SIZE);
  EXPECT_EQ(Query("V0"), value);
  EXPECT_EQ(Query("V49"), value);
  // Deleting gives no page back.
  for (int i = 0; i < 50; ++i) ASSERT_EQ(SetSharedVar(("V" + std::to_string(i)).c_str(), nullptr), 1u);
  EXPECT_EQ(ListBytes().size(), 2u);
  EXPECT_EQ(CommittedBytes(), 2 * SHAREDVAR_PAGE_SIZE);
}

TEST_F(SharedVar, TheListNeverExceedsTheBlock) {
  ASSERT_EQ(SetSharedVar("KEEP", "old"), 1u);  // list: KEEP=old, zero, zero (10 bytes)
  // BIG=<value> and a zero: fills the block to exactly 1,000,000 bytes.
  std::string big(SHAREDVAR_BLOCK_SIZE - 10 - 5, 'b');
  ASSERT_EQ(SetSharedVar("BIG", big.c_str()), 1u);
  EXPECT_EQ(ListBytes().size(), SHAREDVAR_BLOCK_SIZE);
  EXPECT_EQ(CommittedBytes(), SHAREDVAR_BLOCK_SIZE);
  // One byte more than fits: refused, and the old value stays.
  EXPECT_EQ(SetSharedVar("KEEP", "oldx"), 0u);
  EXPECT_EQ(Query("KEEP"), "old");
  EXPECT_EQ(SetSharedVar("NEW", "1"), 0u);
  EXPECT_EQ(ListBytes().size(), SHAREDVAR_BLOCK_SIZE);
  // A same-length replacement still fits, since the old entry makes room.
  EXPECT_EQ(SetSharedVar("KEEP", "new"), 1u);
  EXPECT_EQ(Query("KEEP"), "new");
  EXPECT_EQ(Query("BIG").size(), big.size());
}

TEST_F(SharedVar, AFailedCommitLeavesTheOldValue) {
  // Commits of the child: the creation's, then the first set's (refused as
  // already committed, then the access setting), then the second set's.
  int rc = -1;
  std::string out = RunSelf({{"SUPPORT_TEST_CHILD", "commitfail"}, {"OS2_FAULTS", "DosSetMem#5=8"}}, &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(out, "1 0 1");
}

TEST_F(SharedVar, FailingCallsOfTheLayer) {
  struct Case {
    bool store;          // this process holds a store with A=parent
    const char* faults;
    const char* out;     // set result, found, value
    const char* after;   // A in the store afterwards, as this process sees it
  } cases[] = {
      // The store cannot be created: nothing set, the environment answers.
      {false, "DosAllocSharedMem=8", "0 1 env", ""},
      {false, "DosSetMem#1=8", "0 1 env", ""},
      // The store cannot be opened: no set; the lookup falls back as well.
      {true, "DosGetNamedSharedMem=8", "0 1 env", "parent"},
      // The list's end cannot be checked: the store is left alone and not read.
      {true, "DosQueryMem=8", "0 1 env", "parent"},
      {true, "", "1 1 child", "child"},
  };
  for (const auto& c : cases) {
    if (c.store) {
      ASSERT_EQ(SetSharedVar("A", "parent"), 1u);
    }
    int rc = -1;
    std::string out =
        RunSelf({{"SUPPORT_TEST_CHILD", "setquery"}, {"OS2_FAULTS", c.faults}, {"A", "env"}}, &rc);
    EXPECT_EQ(rc, 0) << c.faults;
    EXPECT_EQ(out, c.out) << c.faults;
    unsetenv("A");
    EXPECT_EQ(Query("A"), c.after) << c.faults;
    SetSharedVar("A", nullptr);
  }
}

TEST_F(SharedVar, TheCreatorHoldsTheStoreAndOthersDoNot) {
  int toCreator[2], fromCreator[2], toOpener[2], fromOpener[2];
  ASSERT_EQ(pipe(toCreator), 0);
  ASSERT_EQ(pipe(fromCreator), 0);
  ASSERT_EQ(pipe(toOpener), 0);
  ASSERT_EQ(pipe(fromOpener), 0);
  pid_t creator = fork();
  if (creator == 0) {
    char c = SetSharedVar("HELD", "1") ? 'y' : 'n';
    (void)!write(fromCreator[1], &c, 1);
    (void)!read(toCreator[0], &c, 1);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(fromCreator[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  pid_t opener = fork();
  if (opener == 0) {
    char r = SetSharedVar("SECOND", "2") ? 'y' : 'n';
    (void)!write(fromOpener[1], &r, 1);
    (void)!read(toOpener[0], &r, 1);  // stays alive, holding nothing
    _exit(0);
  }
  ASSERT_EQ(read(fromOpener[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  EXPECT_EQ(Query("HELD"), "1");
  EXPECT_EQ(Query("SECOND"), "2");
  (void)!write(toCreator[1], "x", 1);
  supporttest::WaitChild(creator);
  // The creator ended; the opener is still running but never held the store.
  ULONG found = 9;
  unsetenv("HELD");
  EXPECT_EQ(Query("HELD", &found), "");
  EXPECT_EQ(found, 0u);
  EXPECT_EQ(ListBytes(), "");
  (void)!write(toOpener[1], "x", 1);
  supporttest::WaitChild(opener);
  for (int fd : {toCreator[0], toCreator[1], fromCreator[0], fromCreator[1], toOpener[0], toOpener[1],
                 fromOpener[0], fromOpener[1]})
    close(fd);
}

TEST_F(SharedVar, AStoreWhoseLastHolderDiedIsNotFound) {
  using namespace std::string_literals;
  int rc = InChild([] {
    if (!SetSharedVar("GHOST", "1")) return 1;
    abort();
  });
  ASSERT_EQ(rc, 128 + SIGABRT);
  unsetenv("GHOST");
  ULONG found = 9;
  EXPECT_EQ(Query("GHOST", &found), "");
  EXPECT_EQ(found, 0u);
  ASSERT_EQ(SetSharedVar("FRESH", "1"), 1u);
  EXPECT_EQ(ListBytes(), "FRESH=1\0\0"s);
}

TEST_F(SharedVar, ConcurrentWritersLeaveAWellFormedList) {
  ASSERT_EQ(SetSharedVar("SEED", "0"), 1u);  // this process creates and holds the store
  constexpr int kWriters = 4;
  constexpr int kRounds = 150;
  pid_t pids[kWriters];
  for (int w = 0; w < kWriters; ++w) {
    pids[w] = fork();
    if (pids[w] == 0) {
      std::string mine = "W" + std::to_string(w);
      for (int i = 0; i < kRounds; ++i) {
        std::string value(static_cast<size_t>(1 + (i * 37 + w * 11) % 300), static_cast<char>('a' + w));
        if (!SetSharedVar((mine + "_TMP").c_str(), value.c_str())) _exit(10);
        if (!SetSharedVar("COMMON", (mine + ":" + std::to_string(i)).c_str())) _exit(11);
        if (!SetSharedVar((mine + "_N" + std::to_string(i % 7)).c_str(), value.c_str())) _exit(12);
        if (!SetSharedVar((mine + "_TMP").c_str(), nullptr)) _exit(13);
      }
      for (int k = 0; k < 7; ++k)
        if (!SetSharedVar((mine + "_N" + std::to_string(k)).c_str(), nullptr)) _exit(14);
      if (!SetSharedVar((mine + "_FINAL").c_str(), std::to_string(w).c_str())) _exit(15);
      _exit(0);
    }
  }
  for (int w = 0; w < kWriters; ++w) EXPECT_EQ(supporttest::WaitChild(pids[w]), 0) << w;

  std::string list = ListBytes();
  ASSERT_GE(list.size(), 2u);
  ASSERT_EQ(list.substr(list.size() - 2), std::string("\0\0", 2));
  std::map<std::string, std::string> entries;
  size_t pos = 0;
  while (list[pos] != '\0') {
    size_t end = list.find('\0', pos);
    std::string entry = list.substr(pos, end - pos);
    size_t eq = entry.find('=');
    ASSERT_NE(eq, std::string::npos) << entry;
    EXPECT_TRUE(entries.emplace(entry.substr(0, eq), entry.substr(eq + 1)).second) << "twice: " << entry;
    pos = end + 1;
  }
  EXPECT_EQ(pos + 1, list.size());
  std::set<std::string> names;
  for (const auto& [k, v] : entries) names.insert(k);
  std::set<std::string> expected = {"SEED", "COMMON", "W0_FINAL", "W1_FINAL", "W2_FINAL", "W3_FINAL"};
  EXPECT_EQ(names, expected);
  for (int w = 0; w < kWriters; ++w) EXPECT_EQ(entries["W" + std::to_string(w) + "_FINAL"], std::to_string(w));
  EXPECT_EQ(entries["COMMON"].substr(entries["COMMON"].find(':')), ":" + std::to_string(kRounds - 1));
}

}  // namespace
