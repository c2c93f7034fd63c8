// journal_write_atomic under injected failures and kills, through the real
// binary (commit rewrites the journal once) and the test interposer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/support.h"

namespace {

const std::string kOld = "schema\t1\nphase\tbackup-finalized\npending\t\ndest\t/x/Orvanta.app\n";
const std::string kNew = "schema\t1\nphase\tcommitted\npending\t\ndest\t/x/Orvanta.app\n";

TEST(JournalFaults, EachFailingCallLeavesTheOldJournalAndNoTemporaryFile) {
  TempDir dir;
  const std::string j = dir / "journal";
  struct Case {
    const char* classes;
    const char* at;
    const char* action;
    std::string message;
  } cases[] = {
      {"open", "1", "EACCES", "cannot write journal " + j + ".tmp: Permission denied"},
      {"write", "1", "ENOSPC", "journal write failed: No space left on device"},
      {"write", "1", "EIO", "journal write failed: Input/output error"},
      {"fsync", "1", "EIO", "journal fsync failed: Input/output error"},
      {"rename", "1", "EXDEV", "journal rename failed: Invalid cross-device link"},
      {"rename", "1", "EACCES", "journal rename failed: Permission denied"},
  };
  for (const Case& c : cases) {
    write_file(j, kOld);
    RunResult r = run_bp_faulted({"commit", j}, {std::string("BP_FAULT_CLASSES=") + c.classes,
                                                 std::string("BP_FAULT_AT=") + c.at,
                                                 std::string("BP_FAULT_ACTION=") + c.action});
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
      {"unlink", "EIO", true},   // the removal fails
      {"open", "EACCES", false},  // at 1 the name was taken; this is the second create
  };
  for (const Case& c : cases) {
    write_file(j, kOld);
    write_file(j + ".tmp", "leftover");
    const std::string at = std::string(c.classes) == "open" ? "2" : "1";
    RunResult r = run_bp_faulted({"commit", j}, {std::string("BP_FAULT_CLASSES=") + c.classes,
                                                 "BP_FAULT_AT=" + at,
                                                 std::string("BP_FAULT_ACTION=") + c.action});
    EXPECT_EQ(r.status, 1) << c.classes;
    EXPECT_EQ(r.err, "bundle-pivot: cannot write journal " + j + ".tmp: " +
                         std::strerror(std::string(c.action) == "EIO" ? EIO : EACCES) + "\n")
        << c.classes;
    EXPECT_EQ(read_file(j), kOld) << c.classes;
    EXPECT_EQ(exists(j + ".tmp"), c.leftover_stays) << c.classes;
  }
}

TEST(JournalFaults, AFailedDirectorySyncIsNotReported) {
  TempDir dir;
  const std::string j = dir / "journal";
  write_file(j, kOld);
  RunResult r = run_bp_faulted({"commit", j}, {"BP_FAULT_CLASSES=dirsync", "BP_FAULT_AT=1",
                                               "BP_FAULT_ACTION=EIO"});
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
  // The whole journal is written with one call before the file is synced,
  // the file is synced before the rename publishes it, and the directory
  // after the rename.
  EXPECT_EQ(classes, (std::vector<std::string>{"open", "write", "fsync", "rename", "dirsync"}));
  EXPECT_EQ(trace[0].second, j + ".tmp");
  EXPECT_EQ(trace[3].second, j + ".tmp\t" + j);

  for (std::size_t n = 1; n <= trace.size(); ++n) {
    write_file(j, kOld);
    // A killed run leaves its temporary file; the next run would remove it
    // first, one call more, and every later kill point would shift by one.
    unlink((j + ".tmp").c_str());
    RunResult r = run_bp_faulted({"commit", j}, {"BP_FAULT_AT=" + std::to_string(n)});
    EXPECT_EQ(r.status, 128 + 9) << n;
    EXPECT_EQ(r.out, "") << n;
    // Killed before the rename: old journal; before the directory sync: new.
    EXPECT_EQ(read_file(j), n <= 4 ? kOld : kNew) << n;
  }
}

}  // namespace
