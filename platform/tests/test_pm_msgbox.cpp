// Message boxes on a headless display: the caption and text go to standard error,
// and the answer is the style's default button. Each box runs in a child process
// whose standard output is no terminal, as under CI, whatever runs this test.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "os2.h"

namespace {

struct Outcome {
  ULONG answer;
  std::string err;
};

// Shows one box in a child without Presentation Manager started (no anchor block,
// no queue), as a program without windows does.
Outcome Box(PCSZ text, PCSZ caption, ULONG style) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(fds[1], STDERR_FILENO);
    close(fds[0]);
    ULONG answer = WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, text, caption, 0, style);
    _exit(answer == MBID_ERROR ? 255 : static_cast<int>(answer));
  }
  close(fds[1]);
  std::string err;
  char buf[512];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) err.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  ULONG code = static_cast<ULONG>(WEXITSTATUS(status));
  return {code == 255 ? static_cast<ULONG>(MBID_ERROR) : code, err};
}

TEST(MessageBoxHeadless, AnswersTheDefaultButton) {
  struct Case {
    ULONG style;
    ULONG answer;
  } cases[] = {
      {MB_OK, MBID_OK},
      {MB_CANCEL, MBID_CANCEL},
      {MB_CANCEL | MB_ICONHAND | MB_MOVEABLE, MBID_CANCEL},
      {MB_OKCANCEL, MBID_OK},
      {MB_OKCANCEL | MB_DEFBUTTON2, MBID_CANCEL},
      {MB_RETRYCANCEL, MBID_RETRY},
      {MB_ABORTRETRYIGNORE | MB_DEFBUTTON3, MBID_IGNORE},
      {MB_YESNO | MB_DEFBUTTON2, MBID_NO},
      {MB_YESNOCANCEL, MBID_YES},
      {MB_YESNO | MB_DEFBUTTON3, MBID_NO},  // past the last button: the last one
      {MB_ENTER, MBID_ENTER},
      {MB_ENTERCANCEL | MB_DEFBUTTON2, MBID_CANCEL},
      {MB_OK | MB_HELP | MB_DEFBUTTON2, MBID_OK},  // Help does not end a box
      {0x000F, MBID_ERROR},                       // no such button style
  };
  for (const Case& c : cases)
    EXPECT_EQ(Box("text", "caption", c.style).answer, c.answer) << std::hex << c.style;
}

TEST(MessageBoxHeadless, WritesCaptionThenTextAsGiven) {
  Outcome o = Box("Disk full.  Free some space.\r\n", "Error", MB_CANCEL | MB_ICONHAND);
  EXPECT_EQ(o.answer, (ULONG)MBID_CANCEL);
  EXPECT_EQ(o.err, "Error\nDisk full.  Free some space.\r\n\n");
  o = Box("Key not found.", "Error", 0);
  EXPECT_EQ(o.answer, (ULONG)MBID_OK);
  EXPECT_EQ(o.err, "Error\nKey not found.\n");
  // Without a caption the box is titled as the platform titles it.
  EXPECT_EQ(Box("x", nullptr, MB_OK).err, "Error\nx\n");
  EXPECT_EQ(Box(nullptr, "T", MB_OK).err, "T\n\n");
  // A refused style shows nothing.
  EXPECT_EQ(Box("x", "T", 0x000F).err, "");
}

}  // namespace
