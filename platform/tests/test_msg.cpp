// DosBindMessages, DosGetMessage, DosPutMessage.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "os2.h"

namespace {

// Binds a small message table to a file name and checks the text and code DosGetMessage returns
// for lookups, prefixes, inserts, short buffers and errors, then checks the line ends
// DosPutMessage writes to a pipe. Get wraps the call so that a test compares one string holding
// just the bytes reported as stored. Bindings last beyond the call that makes them and are shared
// by the tests, so the test that binds further tables does it under a file name of its own.
const BOUNDMSG kBound[] = {
    {2, MSG_CLASS_ERROR, "Bound text of two.\r\n"},
    {1049, MSG_CLASS_INFO, "%1 file(s) copied.\r\n"},
    {1217, MSG_CLASS_ERROR, "First line\r\nsecond line.\r\n"},
    {4000, MSG_CLASS_INFO, "%1-%2-%3-%4-%5-%6-%7-%8-%9 %0 %%\r\n"},
    {4001, MSG_CLASS_WARNING, "Careful.\r\n"},
};

class DosMessages : public ::testing::Test {
 protected:
  // Runs once, before the suite's first test. kBound has static storage, so it stays valid however
  // long the binding refers to it.
  static void SetUpTestSuite() {
    ASSERT_EQ(DosBindMessages("oso001.msg", "SYS", kBound, sizeof kBound / sizeof kBound[0]), 0u);
  }
  static std::string Get(ULONG n, PCSZ file, APIRET* prc, std::initializer_list<PCSZ> ins = {},
                         ULONG cb = 1024) {
    std::vector<PCHAR> table;
    for (PCSZ p : ins) table.push_back(const_cast<PCHAR>(p));
    // The fill byte turns up in the comparison if the reported length covers more than was
    // written.
    std::string buf(cb, '\xEE');
    // Larger than the buffer sizes used here, so a length that was never set fails the check
    // below.
    ULONG cbMsg = 12345;
    *prc = DosGetMessage(table.data(), static_cast<ULONG>(table.size()), buf.data(), cb, n, file,
                         &cbMsg);
    EXPECT_LE(cbMsg, cb);
    return buf.substr(0, cbMsg);
  }
};

TEST_F(DosMessages, BoundMessageIsFoundBeforeTheSystemTable) {
  APIRET rc;
  // The prefix is the identifier given at binding plus the number padded to four digits, so 2
  // becomes SYS0002.
  EXPECT_EQ(Get(2, "OSO001.MSG", &rc), "SYS0002: Bound text of two.\r\n");
  EXPECT_EQ(rc, 0u);
  // the file name is taken without regard to case or directory
  EXPECT_EQ(Get(2, "C:\\OS2\\SYSTEM\\oso001.msg", &rc), "SYS0002: Bound text of two.\r\n");
}

// None of these numbers is in kBound, so the lookup has to go past the bound table to the system
// texts.
TEST_F(DosMessages, SystemTableHoldsTextsThatAreNotBound) {
  struct Case {
    ULONG n;
    const char* text;
  } cases[] = {
      {282, "SYS0282: The destination file system does not support extended attributes.\r\n"},
      {3, "SYS0003: The system cannot find the path specified.\r\n"},
      {112, "SYS0112: There is not enough space on the disk.\r\n"},
      {23, "SYS0023: Data error (cyclic redundancy check).\r\n"},
      {284, "SYS0284: The extended attributes for the file or directory\r\n"
            "were discarded because the target file system does not\r\n"
            "support extended attributes.\r\n"},
  };
  for (const auto& c : cases) {
    APIRET rc;
    EXPECT_EQ(Get(c.n, "oso001.msg", &rc), c.text) << c.n;
    EXPECT_EQ(rc, 0u) << c.n;
  }
}

TEST_F(DosMessages, InformationHasNoPrefixWarningHasOne) {
  APIRET rc;
  const char* ins = "       7";
  // Information gets no prefix although the table was bound with "SYS", and the spaces in the
  // insert are kept.
  EXPECT_EQ(Get(1049, "oso001.msg", &rc, {ins}), "       7 file(s) copied.\r\n");
  EXPECT_EQ(Get(4001, "oso001.msg", &rc), "SYS4001: Careful.\r\n");
  // The prefix stands once, before the first line, and is not repeated on the second.
  EXPECT_EQ(Get(1217, "oso001.msg", &rc), "SYS1217: First line\r\nsecond line.\r\n");
}

TEST_F(DosMessages, InsertsOneToNine) {
  APIRET rc;
  // Only %1 to %9 are replaced; %0 and %% pass through unchanged.
  EXPECT_EQ(Get(4000, "oso001.msg", &rc, {"a", "b", "c", "d", "e", "f", "g", "h", "i"}),
            "a-b-c-d-e-f-g-h-i %0 %%\r\n");
  EXPECT_EQ(rc, 0u);
  // an insert that was not given stays as it is
  EXPECT_EQ(Get(4000, "oso001.msg", &rc, {"x"}), "x-%2-%3-%4-%5-%6-%7-%8-%9 %0 %%\r\n");
  // Ten inserts are one more than the numbers 1 to 9 can name, and the call refuses them.
  Get(4000, "oso001.msg", &rc, {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"});
  EXPECT_EQ(rc, static_cast<APIRET>(ERROR_MR_INV_IVCOUNT));
}

TEST_F(DosMessages, MissingMessageAndMissingFile) {
  APIRET rc;
  // The error's own text fills the buffer, with the number and file name inserted; the name
  // appears in upper case though it was given in lower case.
  EXPECT_EQ(Get(9999, "oso001.msg", &rc),
            "SYS0317: The system cannot find message 9999 in message file OSO001.MSG.\r\n");
  EXPECT_EQ(rc, static_cast<APIRET>(ERROR_MR_MID_NOT_FOUND));
  EXPECT_EQ(Get(2, "NOSUCH.MSG", &rc), "SYS0318: The system cannot access message file NOSUCH.MSG.\r\n");
  EXPECT_EQ(rc, static_cast<APIRET>(ERROR_MR_UN_ACC_MSGF));
}

TEST_F(DosMessages, ShortBufferCutsTheText) {
  APIRET rc;
  // Eight bytes hold exactly "SYS0002:", so the prefix counts towards the limit and no byte is
  // kept for a terminator.
  EXPECT_EQ(Get(2, "oso001.msg", &rc, {}, 8), "SYS0002:");
  EXPECT_EQ(rc, static_cast<APIRET>(ERROR_MR_MSG_TOO_LONG));
}

TEST_F(DosMessages, BadParameters) {
  CHAR buf[16];
  EXPECT_EQ(DosGetMessage(nullptr, 0, nullptr, 16, 2, "oso001.msg", nullptr),
            static_cast<APIRET>(ERROR_INVALID_PARAMETER));
  ULONG cb = 0;
  // The text needs 29 characters with its prefix, more than the 16 in buf.
  EXPECT_EQ(DosGetMessage(nullptr, 0, buf, sizeof buf, 2, "oso001.msg", &cb), 316u);
  EXPECT_EQ(DosBindMessages(nullptr, "SYS", kBound, 1), static_cast<APIRET>(ERROR_INVALID_PARAMETER));
}

TEST_F(DosMessages, LaterTableComesFirst) {
  // The tables are static because their bindings are not removed when the test returns.
  static const BOUNDMSG kOwn[] = {{7001, MSG_CLASS_ERROR, "Own text.\r\n"}};
  static const BOUNDMSG kLater[] = {{7001, MSG_CLASS_INFO, "Later text.\r\n"}};
  ASSERT_EQ(DosBindMessages("own.msg", "OWN", kOwn, 1), 0u);
  APIRET rc;
  EXPECT_EQ(Get(7001, "OWN.MSG", &rc), "OWN7001: Own text.\r\n");
  ASSERT_EQ(DosBindMessages("OWN.MSG", "OWN", kLater, 1), 0u);
  // The newer table wins for the same number although the file name differs in case, and its
  // information class drops the prefix.
  EXPECT_EQ(Get(7001, "own.msg", &rc), "Later text.\r\n");
  // a program's own file has no system texts behind it
  Get(2, "own.msg", &rc);
  EXPECT_EQ(rc, static_cast<APIRET>(ERROR_MR_MID_NOT_FOUND));
}

TEST(DosPutMessage, WritesTheHostLineEnd) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  char text[] = "one\r\ntwo\r\nlone\rcr\r\n";
  // sizeof text - 1 leaves out the terminator. The text is far smaller than a pipe's buffer, so
  // one thread can write it all and read it afterwards.
  EXPECT_EQ(DosPutMessage(static_cast<HFILE>(fds[1]), sizeof text - 1, text), 0u);
  close(fds[1]);
  char out[64] = {};
  ssize_t n = read(fds[0], out, sizeof out - 1);
  close(fds[0]);
  ASSERT_GT(n, 0);
  // Only a carriage return directly before a line feed is dropped; the one inside "lone\rcr"
  // stays.
  EXPECT_EQ(std::string(out, static_cast<size_t>(n)), "one\ntwo\nlone\rcr\n");
}

TEST(DosPutMessage, BadHandle) {
  char text[] = "x\r\n";
  EXPECT_NE(DosPutMessage(static_cast<HFILE>(9999), 3, text), 0u);
  // A length of zero succeeds, with nothing to write.
  EXPECT_EQ(DosPutMessage(1, 0, text), 0u);
}

}  // namespace
