// One run at a time on a journal, through the real binary: every command
// that writes the journal holds the lock on "<journal>.lock" for its whole
// run, a second run is refused at once, and a lock file left behind by a
// run that ended, however it ended, is no reason to refuse.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/support.h"
#include "support/update.h"

namespace fs = std::filesystem;

namespace {

std::string busy(const Update& u) {
  return "bundle-pivot: refusing journal " + u.journal + ": in use by another run\n";
}

std::vector<std::string> prepare_args(const Update& u) {
  return {"prepare", u.journal, "--dest", u.dest, "--staged", u.staged, "--backup", u.backup};
}

// Runs `args` while another run holds the lock; it must end by itself (a run
// that waited for the lock would wait for ever here, and is killed).
RunResult run_beside(const std::vector<std::string>& args) {
  const Started run = start_bp(args);
  for (int i = 0; i < 3000 && still_running(run.pid); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (still_running(run.pid)) {
    ADD_FAILURE() << args[0] << " waited for the lock";
    kill(run.pid, SIGKILL);
  }
  return finish_bp(run);
}

// The case from the field: the updater started twice.  A swap is held after
// its pending marker; every other command that writes the journal is
// refused while it runs, before it reads or writes anything, and status
// still answers.  Once the swap has ended, the update goes on.
TEST(JournalLock, ASecondRunIsRefusedAtOnceWhileTheFirstHoldsTheJournal) {
  Update u;
  prepare_update(u);
  write_file(u.hold + "/swap", "");
  const Started first = start_bp({"swap", u.journal}, {"OV_BUNDLE_PIVOT_HOLD=" + u.hold});
  ASSERT_TRUE(wait_for_journal(u, "prepared", "swap"));
  const std::string held = read_file(u.journal);

  std::vector<std::vector<std::string>> seconds = {prepare_args(u)};
  for (const char* c : {"swap", "backup", "rollback", "recover", "commit", "abandon"}) {
    seconds.push_back({c, u.journal});
  }
  for (const auto& args : seconds) {
    const RunResult r = run_beside(args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.out, "") << args[0];
    EXPECT_EQ(r.err, busy(u)) << args[0];
    // Never empty, never another run's record: the held run's journal,
    // byte for byte, and no temporary file beside it.
    EXPECT_EQ(read_file(u.journal), held) << args[0];
    EXPECT_FALSE(exists(u.journal + ".tmp")) << args[0];
    EXPECT_EQ(build_at(u.dest), "previous") << args[0];
  }
  const RunResult status = run_beside({"status", u.journal});
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_EQ(status.out.rfind("status: phase=prepared pending=swap ", 0), 0u) << status.out;
  EXPECT_TRUE(still_running(first.pid));
  // status takes no lock: it neither waits for one nor makes a lock file.
  const std::string copy = u.dir / "copy";
  write_file(copy, held);
  ASSERT_EQ(chmod(copy.c_str(), 0600), 0);
  EXPECT_EQ(run_bp({"status", copy}).status, 0);
  EXPECT_FALSE(exists(copy + ".lock"));

  fs::remove(u.hold + "/swap");
  const RunResult r = finish_bp(first);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "swapped\n");
  // The lock file stays, and the next run takes it.
  EXPECT_EQ(lstat_of(u.journal + ".lock").st_mode & 07777, 0600u);
  const RunResult next = run_bp({"backup", u.journal});
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(next.out, "backup-finalized\n");
}

// A run killed while it holds the lock leaves the lock file, and the lock
// goes with the process: recover and the rest of the road run as usual.
TEST(JournalLock, ALockFileLeftByAKilledRunIsNoReasonToRefuse) {
  Update u;
  prepare_update(u);
  ASSERT_NO_FATAL_FAILURE(run_steps(u, {"swap", "backup"}));
  write_file(u.hold + "/rollback", "");
  const Started run = start_bp({"rollback", u.journal}, {"OV_BUNDLE_PIVOT_HOLD=" + u.hold});
  ASSERT_TRUE(wait_for_journal(u, "backup-finalized", "rollback"));
  kill(run.pid, SIGKILL);
  EXPECT_EQ(finish_bp(run).status, 128 + SIGKILL);
  ASSERT_TRUE(exists(u.journal + ".lock"));

  const RunResult r = run_bp({"recover", u.journal});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "recovered: backup already finalized\n");
  ASSERT_NO_FATAL_FAILURE(run_steps(u, {"rollback", "commit"}));
  EXPECT_EQ(build_at(u.dest), "previous");
}

// The lock file is trusted as the journal is: whoever could replace or
// open it could hold every run out, or have a run lock some other file.
// Each case leaves the journal and what was planted as they were.
TEST(JournalLock, ALockFileThatCannotBeTrustedIsRefused) {
  struct Case {
    const char* name;
    std::function<void(const std::string& lock, const std::string& victim)> plant;
    std::string refusal;  // after "refusing journal <journal>: ", or a whole message
  };
  const Case cases[] = {
      {"a symbolic link to a file",
       [](const std::string& l, const std::string& v) { fs::create_symlink(v, l); },
       "its lock file is a symbolic link"},
      {"a dangling symbolic link",
       [](const std::string& l, const std::string& v) { fs::create_symlink(v + "-none", l); },
       "its lock file is a symbolic link"},
      {"a FIFO (opened without waiting)",
       [](const std::string& l, const std::string&) { ASSERT_EQ(mkfifo(l.c_str(), 0600), 0); },
       "its lock file is not a regular file"},
      {"another user's file",
       [](const std::string& l, const std::string&) {
         write_file(l, "");
         ASSERT_EQ(chown(l.c_str(), kNobody, kNobody), 0);
       },
       "its lock file is owned by another user"},
      {"a group-writable file",
       [](const std::string& l, const std::string&) {
         write_file(l, "");
         ASSERT_EQ(chmod(l.c_str(), 0620), 0);
       },
       "its lock file is writable by group or others"},
      {"a directory", [](const std::string& l, const std::string&) { fs::create_directory(l); },
       "<cannot lock journal {journal}: Is a directory>"},
  };
  for (const Case& c : cases) {
    Update u;
    prepare_update(u);
    const std::string lock = u.journal + ".lock";
    fs::remove(lock);
    write_file(u.dir / "victim", "precious\n");
    c.plant(lock, u.dir / "victim");
    const std::string before = read_file(u.journal);
    const RunResult r = run_beside({"swap", u.journal});
    std::string expected = "bundle-pivot: refusing journal " + u.journal + ": " + c.refusal + "\n";
    if (c.refusal[0] == '<') {
      expected = "bundle-pivot: " + c.refusal.substr(1, c.refusal.size() - 2) + "\n";
      expected.replace(expected.find("{journal}"), 9, u.journal);
    }
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.err, expected) << c.name;
    EXPECT_EQ(read_file(u.journal), before) << c.name;
    EXPECT_EQ(read_file(u.dir / "victim"), "precious\n") << c.name;
    EXPECT_FALSE(exists(u.dir / "victim-none")) << c.name;
    EXPECT_EQ(build_at(u.dest), "previous") << c.name;
    // status reads the journal all the same, and names no step: every
    // writer would be refused where swap was.
    const RunResult s = run_beside({"status", u.journal});
    EXPECT_EQ(s.status, 0) << c.name << ": " << s.err;
    EXPECT_NE(s.out.find(" next=alert "), std::string::npos) << c.name << ": " << s.out;
  }
}

// A directory at the temporary name would stop every writer at its first
// write (the writer removes a file there, never a directory), which for
// recover can come after its move: recover refuses it once it has read the
// journal, before it moves anything; every step fails at its first write,
// which comes before its move; all with that write's message.  status says
// so instead of naming the step.
TEST(JournalLock, ADirectoryAtTheTemporaryNameStopsEveryWriterBeforeItMovesAnything) {
  Update u;
  prepare_update(u);
  run_steps(u, {"swap"});
  fs::create_directory(u.journal + ".tmp");
  const std::string before = read_file(u.journal);
  for (const char* step : {"backup", "recover", "commit"}) {
    const RunResult r = run_bp({step, u.journal});
    EXPECT_EQ(r.status, 1) << step;
    EXPECT_EQ(r.err, "bundle-pivot: cannot write journal " + u.journal +
                         ".tmp: " + std::strerror(EISDIR) + "\n")
        << step;
    EXPECT_EQ(read_file(u.journal), before) << step;
    EXPECT_EQ(layout(u), "NP--") << step;
  }
  const RunResult s = run_bp({"status", u.journal});
  EXPECT_EQ(s.status, 0) << s.err;
  EXPECT_NE(s.out.find(" next=alert "), std::string::npos) << s.out;
  EXPECT_NE(s.out.find(" rollback=refused\n"), std::string::npos) << s.out;

  // A closed journal: the next update's prepare writes the journal as every
  // writer does, so status does not say "none", which would send the
  // updater to it.
  fs::remove(u.journal + ".tmp");
  run_steps(u, {"backup", "commit"});
  fs::create_directory(u.journal + ".tmp");
  const RunResult closed = run_bp({"status", u.journal});
  EXPECT_NE(closed.out.find(" next=alert "), std::string::npos) << closed.out;
  EXPECT_EQ(run_bp({"commit", u.journal}).err, "bundle-pivot: cannot write journal " + u.journal +
                                                   ".tmp: " + std::strerror(EISDIR) + "\n");
}

// Refused like a temporary name that would be cut: a cut lock name would
// lock some other file.  Nothing is created.
TEST(JournalLock, RefusesAJournalPathWhoseLockNameWouldBeCut) {
  TempDir dir;
  // 1019 bytes: the temporary name (+".tmp") still fits the 1024-byte path
  // buffer, the lock name (+".lock") does not.
  const std::string journal = dir.path + "/" + std::string(1019 - dir.path.size() - 1, 'j');
  ASSERT_EQ(journal.size(), 1019u);
  const RunResult r = run_bp({"commit", journal});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "bundle-pivot: refusing journal path " + journal + ": too long\n");
  EXPECT_TRUE(fs::is_empty(dir.path));
}

}  // namespace
