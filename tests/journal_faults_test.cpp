// journal_write_atomic under injected failures and kills, through the real
// binary (commit takes the journal's lock, then rewrites the journal once)
// and the test interposer.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/messages.h"
#include "support/support.h"

namespace {

const std::string kOld = "schema\t1\nphase\tbackup-finalized\npending\t\ndest\t/x/Orvanta.app\n";
const std::string kNew = "schema\t1\nphase\tcommitted\npending\t\ndest\t/x/Orvanta.app\n";

TEST(JournalFaults, EachFailingCallLeavesTheOldJournalAndNoTemporaryFile) {
  TempDir dir;
  const std::string j = dir / "journal";
  struct Case {
    const char* classes;
    int at;
    const char* action;
    std::string message;
    mode_t mask = 022;  // the caller's umask
  } cases[] = {
      // The first open is the lock file's: nothing is read or written then.
      {"open", 1, "EACCES", message::lock(j, "Permission denied")},
      {"open", 2, "EACCES", message::journal_open(j + ".tmp", "Permission denied")},
      // Under a umask that takes the owner's bits, the mode is set after
      // the creation.
      {"chmod", 1, "EIO", message::journal_open(j + ".tmp", "Input/output error"), 0477},
      {"write", 1, "ENOSPC", message::journal_write("No space left on device")},
      {"write", 1, "EIO", message::journal_write("Input/output error")},
      {"fsync", 1, "EIO", message::journal_fsync("Input/output error")},
      {"rename", 1, "EXDEV", message::journal_rename(errno_text(EXDEV))},
      {"rename", 1, "EACCES", message::journal_rename("Permission denied")},
  };
  for (const Case& c : cases) {
    write_file(j, kOld);
    const mode_t caller = umask(c.mask);
    RunResult r = run_bp_faulted({"commit", j}, fault_at(c.classes, c.at, c.action));
    umask(caller);
    EXPECT_EQ(r.status, 1) << c.classes;
    EXPECT_EQ(r.out, "") << c.classes;
    EXPECT_EQ(r.err, "bundle-pivot: " + c.message + "\n") << c.classes;
    EXPECT_EQ(read_file(j), kOld) << c.classes;
    EXPECT_FALSE(exists(j + ".tmp")) << c.classes;
  }
}

// A leftover temporary file is removed before the fresh one is created; if
// either fails, the write fails before the journal is touched.
TEST(JournalFaults, ALeftoverTemporaryFileThatCannotBeReplaced) {
  TempDir dir;
  const std::string j = dir / "journal";
  struct Case {
    const char* classes;
    const char* action;
    bool leftover_stays;
  } cases[] = {
      {"unlink", "EIO", true},    // the removal fails
      {"open", "EACCES", false},  // 1 is the lock file, at 2 the name was taken: the second create
  };
  for (const Case& c : cases) {
    write_file(j, kOld);
    write_file(j + ".tmp", "leftover");
    const int at = std::string(c.classes) == "open" ? 3 : 1;
    RunResult r = run_bp_faulted({"commit", j}, fault_at(c.classes, at, c.action));
    EXPECT_EQ(r.status, 1) << c.classes;
    EXPECT_EQ(r.err,
              "bundle-pivot: " +
                  message::journal_open(
                      j + ".tmp", std::strerror(std::string(c.action) == "EIO" ? EIO : EACCES)) +
                  "\n")
        << c.classes;
    EXPECT_EQ(read_file(j), kOld) << c.classes;
    EXPECT_EQ(exists(j + ".tmp"), c.leftover_stays) << c.classes;
  }
}

TEST(JournalFaults, AFailedDirectorySyncIsNotReported) {
  TempDir dir;
  const std::string j = dir / "journal";
  write_file(j, kOld);
  RunResult r = run_bp_faulted({"commit", j}, fault_at("dirsync", 1, "EIO"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "committed\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(j), kNew);
}

TEST(JournalFaults, ShortWritesAreContinued) {
  TempDir dir;
  const std::string j = dir / "journal";
  write_file(j, kOld);
  RunResult r = run_bp_faulted({"commit", j}, {"BP_FAULT_SHORT_WRITES=1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(j), kNew);
}

TEST(JournalFaults, DurabilityOrderAndAKillAtEveryStepLeavesOldOrNew) {
  TempDir dir;
  const std::string j = dir / "journal";
  write_file(j, kOld);
  RunResult clean = run_bp_faulted({"commit", j}, {"BP_FAULT_TRACE=" + (dir / "trace")});
  ASSERT_EQ(clean.status, 0);
  auto trace = read_trace(dir / "trace");
  std::vector<std::string> classes;
  for (const auto& [cls, arg] : trace) classes.push_back(cls);
  // The lock file is opened first.  The whole journal is written with one
  // call before the file is synced, the file is synced before the rename
  // publishes it, and the directory after the rename.
  EXPECT_EQ(classes,
            (std::vector<std::string>{"open", "open", "write", "fsync", "rename", "dirsync"}));
  EXPECT_EQ(trace[0].second, j + ".lock");
  EXPECT_EQ(trace[1].second, j + ".tmp");
  EXPECT_EQ(trace[4].second, j + ".tmp\t" + j);

  for (std::size_t n = 1; n <= trace.size(); ++n) {
    write_file(j, kOld);
    // A killed run leaves its temporary file; the next run would remove it
    // first, one call more, and every later kill point would shift by one.
    unlink((j + ".tmp").c_str());
    RunResult r = run_bp_faulted({"commit", j}, {"BP_FAULT_AT=" + std::to_string(n)});
    EXPECT_EQ(r.status, 128 + 9) << n;
    EXPECT_EQ(r.out, "") << n;
    // Killed before the rename: old journal; before the directory sync: new.
    EXPECT_EQ(read_file(j), n <= 5 ? kOld : kNew) << n;
  }
}

// Between the write and the rename (here: the run stopped before its
// fsync), the temporary name is made to hold another file, or none.  The
// rename would publish that file as the journal; the run fails instead and
// leaves the journal and what is at the temporary name as they are.
TEST(JournalFaults, ATemporaryNameThatNoLongerHoldsTheFileWrittenIsNotRenamed) {
  TempDir dir;
  const std::string j = dir / "journal";
  const std::string tmp = j + ".tmp";
  const std::string planted =
      "schema\t1\nphase\tprepared\npending\t\ndest\t/elsewhere/Orvanta.app\n";
  struct Case {
    const char* name;
    bool replace;  // else remove
    std::string message;
  } cases[] = {
      {"replaced", true, message::journal_rename(tmp + " is no longer the file written")},
      {"removed", false, message::journal_rename("No such file or directory")},
  };
  for (const Case& c : cases) {
    write_file(j, kOld);
    const Started run = start_bp({"commit", j}, fault_at("fsync", 1, "stop"), true);
    if (!wait_until_stopped(run.pid)) {
      kill(run.pid, SIGKILL);
      finish_bp(run);
      FAIL() << c.name << ": the run did not stop before its fsync";
    }
    EXPECT_EQ(read_file(tmp), kNew) << c.name;
    ASSERT_EQ(unlink(tmp.c_str()), 0);
    if (c.replace) write_file(tmp, planted);
    kill(run.pid, SIGCONT);
    const RunResult r = finish_bp(run);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, "bundle-pivot: " + c.message + "\n") << c.name;
    EXPECT_EQ(read_file(j), kOld) << c.name;
    EXPECT_EQ(exists(tmp), c.replace) << c.name;
    if (c.replace) {
      EXPECT_EQ(read_file(tmp), planted) << c.name;
    }
    unlink(tmp.c_str());
  }
}

}  // namespace
