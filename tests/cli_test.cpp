// The command line against the real binary: exit status and both streams.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/support.h"

// POSIX leaves this declaration to the program; posix_spawn below needs it to pass on the test's
// own environment.
extern char** environ;

namespace {

// Compared whole with standard error, so a change to the binary's usage text has to be made here
// too.
const std::string kUsage =
    "usage: bundle-pivot prepare|swap|backup|rollback|recover|commit|abandon <journal> "
    "[--dest D --staged S --backup B]\n";

// The name only labels a failed expectation; args start at the command, without the program name.
struct UsageCase {
  const char* name;
  std::vector<std::string> args;
};

TEST(Cli, UsageExitsWithStatus2BeforeReadingAnything) {
  TempDir dir;
  const std::string journal = dir / "journal";
  write_file(journal, "schema\t1\nphase\tprepared\n");
  // A last word without a partner gives no value, so prepare with a lone --backup still lacks its
  // backup and is a usage error.
  const UsageCase cases[] = {
      {"no arguments", {}},
      {"command without journal", {"swap"}},
      {"unknown option on commit", {"commit", journal, "--bogus", "x"}},
      {"unknown option before good ones", {"commit", journal, "--dest", "a", "--nope", "b"}},
      {"unrecognised command", {"frobnicate", journal}},
      {"command in another case", {"Swap", journal}},
      {"unrecognised command with bad option", {"frobnicate", journal, "--bogus", "x"}},
      {"prepare without options", {"prepare", journal}},
      {"prepare missing backup", {"prepare", journal, "--dest", "/a", "--staged", "/b"}},
      {"prepare with lone --backup",
       {"prepare", journal, "--dest", "/a", "--staged", "/b", "--backup"}},
      {"version is not a command name with a capital", {"Version"}},
  };
  for (const UsageCase& c : cases) {
    RunResult r = run_bp(c.args);
    EXPECT_EQ(r.status, 2) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, kUsage) << c.name;
  }
  // The commit rows name a journal that exists, so an option rejected too late would show here as
  // a changed file.
  EXPECT_EQ(read_file(journal), "schema\t1\nphase\tprepared\n");
}

// The extra words here include an unknown option and a --dest without a value, both of which must
// leave status and output untouched.
TEST(Cli, VersionComesBeforeEverythingAndIgnoresTheRest) {
  const std::vector<std::string> cases[] = {
      {"version"}, {"version", "--bogus"}, {"version", "j", "--dest"}, {"version", "x", "y", "z"}};
  for (const auto& args : cases) {
    RunResult r = run_bp(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "bundle-pivot 1\n");
    EXPECT_EQ(r.err, "");
  }
}

// Options are read in pairs after the journal, so an unpaired last word is dropped, even one that
// looks like an unknown option.
TEST(Cli, LoneTrailingArgumentIsIgnoredAndOptionsAreAcceptedByEveryCommand) {
  TempDir dir;
  const std::string journal = dir / "journal";
  const std::vector<std::string> cases[] = {
      {"commit", journal, "--bogus"},
      {"commit", journal, "anything at all"},
      {"commit", journal, "--dest", "/x", "--staged", "/y", "--backup", "/z"},
      {"commit", journal, "--dest", "/x", "--backup", "/z", "--lonely"},
  };
  for (const auto& args : cases) {
    // Written anew for each row, because the commit of the row before has already added the phase
    // and pending lines.
    write_file(journal, "schema\t1\n");
    RunResult r = run_bp(args);
    EXPECT_EQ(r.status, 0) << args[2];
    EXPECT_EQ(r.out, "committed\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(journal), "schema\t1\nphase\tcommitted\npending\t\n");
  }
}

TEST(Cli, PrepareTakesOptionsInAnyOrderAndTheLaterOfTwo) {
  // The directory of dest is resolved first, so a missing directory names
  // exactly the dest value that parsing kept.
  TempDir dir;
  const std::string journal = dir / "journal";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"prepare", journal, "--backup", "/b", "--staged", "/s", "--dest",
        "/nonexistent-1/Orvanta.app"},
       "bundle-pivot: cannot resolve /nonexistent-1: No such file or directory\n"},
      {{"prepare", journal, "--dest", "/nonexistent-1/Orvanta.app", "--staged", "/s", "--backup",
        "/b", "--dest", "/nonexistent-2/Orvanta.app"},
       "bundle-pivot: cannot resolve /nonexistent-2: No such file or directory\n"},
      {{"prepare", journal, "--dest", "--staged", "--staged", "/s", "--backup", "/b", "extra"},
       "bundle-pivot: cannot resolve .: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    RunResult r = run_bp(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // Index 3 is the word after the first option. Only the last row has --staged there: --dest
    // takes the next word as its value whatever it looks like, and the second --staged is then the
    // option that gets /s.
    if (c.args[3] == "--staged") {
      // dest is the text "--staged": relative, so the policy refuses it.
      EXPECT_EQ(r.err, "bundle-pivot: refusing dest path: not absolute\n");
    } else {
      EXPECT_EQ(r.err, c.err);
    }
  }
  // A prepare that fails while checking its paths must not leave a journal behind.
  EXPECT_FALSE(exists(journal));
}

TEST(Cli, FailureWritesOneLineAndNothingOnStandardOutput) {
  TempDir dir;
  RunResult r = run_bp({"swap", dir / "missing"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "bundle-pivot: cannot read journal " + (dir / "missing") +
                       ": No such file or directory\n");
}

TEST(Cli, ControlCharactersInAMessageCannotSplitTheFailureLine) {
  // C0 controls and DEL byte by byte; a C1 control as the UTF-8 pair it is
  // (C2 9B, the one-character introducer of an escape sequence).  The bytes
  // 0x80 to 0x9F inside other characters (ß, the emoji) stay as they are.
  TempDir dir;
  // The newline, a single byte, has to come out as the four characters \x0a, which keeps the
  // message on one line; the doubled backslashes in the expected text stand for literal ones.
  RunResult r = run_bp({"swap", dir / "line\nbreak\x1b[31m\x7f\xc2\x9b-\xc3\x9f\xf0\x9f\x98\x80"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "bundle-pivot: cannot read journal " + dir.path +
                       "/line\\x0abreak\\x1b[31m\\x7f\\xc2\\x9b-\xc3\x9f\xf0\x9f\x98\x80"
                       ": No such file or directory\n");
}

// One call per line, so that the lines of processes sharing a stream never
// interleave.
TEST(Cli, EachLineIsWrittenWithOneCall) {
  TempDir dir;
  const std::string journal = dir / "journal";
  write_file(journal, "schema\t1\n");
  struct Case {
    std::vector<std::string> args;
    const char* stream;
  } cases[] = {
      {{"swap", dir / "missing"}, "fd2"},
      {{"commit", journal}, "fd1"},
      {{"bogus"}, "fd2"},
  };
  for (const Case& c : cases) {
    const std::string trace = dir / "trace";
    // Removes the trace of the row before, so that the comparison sees the calls of this run
    // alone.
    unlink(trace.c_str());
    run_bp_faulted(
        c.args, {"BP_FAULT_TRACE=" + trace, "BP_FAULT_TRACE_OUTPUT=1", "BP_FAULT_CLASSES=output"});
    using Trace = std::vector<std::pair<std::string, std::string>>;
    // The whole trace is compared, so a line written in two calls would fail with a second entry.
    // The bogus row expects one entry too, although the usage text spans two lines.
    EXPECT_EQ(read_trace(trace), (Trace{{"output", c.stream}})) << c.args[0];
  }
}

TEST(Cli, ClosedStandardOutputDoesNotChangeTheExitStatus) {
  TempDir dir;
  const std::string journal = dir / "journal";
  write_file(journal, "schema\t1\n");
  // Standard output is a pipe whose reader has already gone, so writing the
  // status line fails with EPIPE; the run must still end with status 0.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Closed before the child starts: while a read end stayed open here or was inherited by the
  // child, the write would land in the pipe's buffer and succeed.
  close(fds[0]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // posix_spawn takes pointers to non-const characters, so the arguments are copied into strings
  // whose data() is writable; they must outlive the call.
  std::string program = BP_BINARY, command = "commit", path = journal;
  char* argv[] = {program.data(), command.data(), path.data(), nullptr};
  pid_t pid;
  // posix_spawn returns the error number itself instead of setting errno, so success is exactly 0.
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  int wstatus = 0;
  ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
  // Writing to a pipe without a reader also raises SIGPIPE, which by default kills the process.
  // That case is told apart first, since the exit status has meaning only after a normal exit.
  ASSERT_TRUE(WIFEXITED(wstatus)) << "killed by signal " << WTERMSIG(wstatus);
  EXPECT_EQ(WEXITSTATUS(wstatus), 0);
  // The commit itself must have taken effect even though its status line was lost.
  EXPECT_EQ(read_file(journal), "schema\t1\nphase\tcommitted\npending\t\n");
}

}  // namespace
