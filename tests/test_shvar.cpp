// SHVAR end to end: a holding SHVAR keeps what it set while other SHVARs read
// and change the store, and the store goes with its last holder.
#include <gtest/gtest.h>

#include <cctype>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <glob.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// POSIX leaves this declaration to the program. Start hands it to posix_spawn, so the setenv and
// unsetenv calls in the tests reach the child.
extern char** environ;

namespace {

const std::string kShvar = std::string(OS2_BIN_DIR) + "/SHVAR";

// The caller owns the three descriptors and the process: Finish, or RunShvar for a short run,
// closes them and waits for the child. A pid of -1 means that nothing was started.
struct Started {
  pid_t pid = -1;
  int in = -1;   // the child's standard input, our end
  int out = -1;  // its standard output
  int err = -1;  // its standard error
};

Started Start(const std::vector<std::string>& args) {
  int in[2], out[2], err[2];
  Started s;
  // Our ends must not leak into later children, or a child's input would never end.
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return s;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The three dup2 actions give the child copies without the close-on-exec mark, so its streams
  // outlive the exec although the pipes themselves do not.
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  // Actions run in the order added, so the originals are closed after they have been copied to 0,
  // 1 and 2.
  for (int fd : {in[1], out[0], err[0], in[0], out[1], err[1]}) posix_spawn_file_actions_addclose(&fa, fd);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(kShvar.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  if (posix_spawn(&s.pid, kShvar.c_str(), &fa, nullptr, argv.data(), environ) != 0) s.pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  // The child's ends are closed here too. If we kept the write end of its output, ReadAll would
  // never see the end of it.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  s.in = in[1];
  s.out = out[0];
  s.err = err[0];
  return s;
}

// Returns once the last writer has closed the pipe, or on a read error. A holder closes its output
// early, so this also serves to wait until the store is ready.
std::string ReadAll(int fd) {
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  return text;
}

// A normal end gives the exit code, a signal gives 128 plus its number as in a shell: SIGINT is 2,
// so 130.
int Wait(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Ends a holding SHVAR's input and waits for it; its exit code.
int Finish(Started& s) {
  // Has to come before the wait: the holder runs until its input ends, and waiting first would
  // hang.
  close(s.in);
  int code = Wait(s.pid);
  close(s.out);
  close(s.err);
  return code;
}

struct Result {
  int code;
  std::string out, err;
};

// Runs SHVAR with standard input at its end.
Result RunShvar(const std::vector<std::string>& args) {
  Started s = Start(args);
  close(s.in);
  Result r;
  r.out = ReadAll(s.out);
  r.err = ReadAll(s.err);
  close(s.out);
  close(s.err);
  // Waits after both outputs are read, since a child blocked on a full pipe would not exit.
  r.code = Wait(s.pid);
  return r;
}

class Shvar : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together give each test a store of its own, even when several test
    // programs run at once.
    instance_ = "shvar" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : instance_) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    setenv("OS2_INSTANCE", instance_.c_str(), 1);
    // SHVAR falls back to the environment, so a value inherited from outside would hide a missing
    // store.
    unsetenv("REMOTE_INSTALL_STATE");
  }
  void TearDown() override {
    // The shared memory files carry the instance name in upper case, while the variable holds it
    // in lower case. Files left behind by a failed test are removed here.
    std::string upper = instance_;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    glob_t g;
    if (glob(("/dev/shm/os2-" + upper + "-*").c_str(), 0, nullptr, &g) == 0) {
      for (size_t i = 0; i < g.gl_pathc; ++i) unlink(g.gl_pathv[i]);
      globfree(&g);
    }
    unsetenv("OS2_INSTANCE");
  }
  std::string instance_;
};

TEST_F(Shvar, AHoldingShvarKeepsTheVariableUntilItEnds) {
  Started holder = Start({"-w", "REMOTE_INSTALL_STATE=1"});
  ASSERT_GT(holder.pid, 0);
  EXPECT_EQ(ReadAll(holder.out), "");  // its output ends once it holds the store

  Result list = RunShvar({"-l"});
  EXPECT_EQ(list.code, 0);
  EXPECT_EQ(list.out, "REMOTE_INSTALL_STATE=1\n");
  Result one = RunShvar({"REMOTE_INSTALL_STATE"});
  EXPECT_EQ(one.code, 0);
  EXPECT_EQ(one.out, "1\n");

  EXPECT_EQ(Finish(holder), 0);

  // With the holder gone the variable is unknown, exit code 1, whereas listing an empty store is
  // still a success.
  Result gone = RunShvar({"REMOTE_INSTALL_STATE"});
  EXPECT_EQ(gone.code, 1);
  EXPECT_EQ(gone.out, "");
  Result empty = RunShvar({"-l"});
  EXPECT_EQ(empty.code, 0);
  EXPECT_EQ(empty.out, "");
}

TEST_F(Shvar, AHolderEndedByCtrlCTakesTheStoreAlong) {
  Started holder = Start({"-w", "REMOTE_INSTALL_STATE=1"});
  ASSERT_GT(holder.pid, 0);
  EXPECT_EQ(ReadAll(holder.out), "");
  EXPECT_EQ(RunShvar({"REMOTE_INSTALL_STATE"}).out, "1\n");
  // The holder's input is still open at this point, so the signal and not the end of input ends
  // it.
  kill(holder.pid, SIGINT);
  EXPECT_EQ(Finish(holder), 128 + SIGINT);
  EXPECT_EQ(RunShvar({"REMOTE_INSTALL_STATE"}).code, 1);
  EXPECT_EQ(RunShvar({"-l"}).out, "");
}

TEST_F(Shvar, SetListAndDeleteWhileTheStoreIsHeld) {
  Started holder = Start({"-w", "a=1"});
  ASSERT_GT(holder.pid, 0);
  EXPECT_EQ(ReadAll(holder.out), "");
  EXPECT_EQ(RunShvar({"B=two words"}).code, 0);
  EXPECT_EQ(RunShvar({"-l"}).out, "B=two words\nA=1\n");  // newest first, names upper-cased
  EXPECT_EQ(RunShvar({"b"}).out, "two words\n");
  EXPECT_EQ(RunShvar({"A=3"}).code, 0);
  // Setting A again moves it to the front: B was the newest, and now A is.
  EXPECT_EQ(RunShvar({"-l"}).out, "A=3\nB=two words\n");
  EXPECT_EQ(RunShvar({"-d", "B"}).code, 0);
  // Deleting an unknown name is no error.
  EXPECT_EQ(RunShvar({"-d", "NOT_THERE"}).code, 0);
  EXPECT_EQ(RunShvar({"-l"}).out, "A=3\n");
  EXPECT_EQ(RunShvar({"E="}).code, 0);  // an empty value is a value
  Result empty = RunShvar({"E"});
  EXPECT_EQ(empty.code, 0);
  // An empty value prints a bare line end with code 0, which tells it from a missing name, code 1
  // and no output.
  EXPECT_EQ(empty.out, "\n");
  EXPECT_EQ(Finish(holder), 0);
}

TEST_F(Shvar, AHolderOfAnExistingStoreKeepsItToo) {
  Started first = Start({"-w", "A=1"});
  EXPECT_EQ(ReadAll(first.out), "");
  Started second = Start({"-w", "B=2"});  // opens the store the first one made
  EXPECT_EQ(ReadAll(second.out), "");
  // A=1 has to outlive the process that set it, because the second holder keeps the whole store
  // and not just its own B.
  EXPECT_EQ(Finish(first), 0);
  EXPECT_EQ(RunShvar({"-l"}).out, "B=2\nA=1\n");
  EXPECT_EQ(Finish(second), 0);
  EXPECT_EQ(RunShvar({"-l"}).out, "");
  EXPECT_EQ(RunShvar({"A"}).code, 1);
}

TEST_F(Shvar, TheEnvironmentServesWithoutAStore) {
  setenv("REMOTE_INSTALL_STATE", "from-env", 1);
  // The lower-case name finds the upper-case environment variable, so names are folded for this
  // lookup too.
  Result r = RunShvar({"remote_install_state"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "from-env\n");
  unsetenv("REMOTE_INSTALL_STATE");
  EXPECT_EQ(RunShvar({"REMOTE_INSTALL_STATE"}).code, 1);
}

TEST_F(Shvar, BadUsage) {
  // Covers no arguments, an unknown switch, switches with too few or too many operands, two names,
  // an empty name, and a value where "-d" wants a name. Each has to give code 2 with the usage
  // text on the error output.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {}, {"-x"}, {"-d"}, {"-d", "A=1"}, {"-l", "extra"}, {"A", "B"}, {"=1"}, {"-w"}}) {
    Result r = RunShvar(args);
    EXPECT_EQ(r.code, 2) << (args.empty() ? "(none)" : args[0]);
    EXPECT_NE(r.err.find("usage: SHVAR"), std::string::npos);
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
