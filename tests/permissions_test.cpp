// The steps run as an unprivileged user (65534, no groups) where the
// permissions of the app directory, the journal's directory or the bundles
// stop them: each fails with the message its step gives for that call,
// having moved nothing it could not move, and recovery says what it can do.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/filesystems.h"
#include "support/messages.h"
#include "support/support.h"
#include "support/update.h"

namespace fs = std::filesystem;

namespace {

// Why these tests cannot run here ("" when they can): handing files to
// another user and running as that user needs root, and that user must
// reach the scratch folders.
std::string cannot_switch_user() {
  if (geteuid() != 0) return "changing owners and running as user 65534 needs root";
  return scratch_out_of_reach_of_others();
}

void chown_tree(const std::string& path, uid_t uid) {
  ASSERT_EQ(lchown(path.c_str(), uid, uid), 0) << path;
  for (const auto& e : fs::recursive_directory_iterator(path)) {
    ASSERT_EQ(lchown(e.path().c_str(), uid, uid), 0) << e.path();
  }
}

// An update that user 65534 can read everywhere and, by default, write in
// the journal's directory and the app directory, and whose bundles it owns.
// Each case then takes away what it tests.
void hand_over(Update& u) {
  // The scratch directory is private to root; the user must get through it.
  ASSERT_EQ(chmod(u.dir.path.c_str(), 0755), 0);
  chown_tree(u.dir.path, kNobody);
  ASSERT_EQ(chmod(u.journal.c_str(), 0600), 0);
}

void give_to_root(const std::string& path, mode_t mode) {
  ASSERT_EQ(lchown(path.c_str(), 0, 0), 0) << path;
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

struct Case {
  const char* name;
  std::vector<std::string> steps{};  // run as root after prepare, before hand_over
  std::function<void(Update&)> restrict;
  std::string command;
  std::string message;       // with "{journal}" and the like (see expand())
  std::string layout_after;  // where the builds lie after the failed step
  std::string pending_after;
  // What recover, run by the same user, then prints: its status line, or
  // its failure line.
  std::string recover;
};

TEST(Permissions, AStepTheUserMayNotMakeFailsCleanly) {
  if (std::string why = cannot_switch_user(); !why.empty()) GTEST_SKIP() << why;
  const std::string denied = "Permission denied";
  const std::string not_permitted = "Operation not permitted";
  const std::string never_happened =
      "recovered: exchange never happened; previous build is canonical";
  const Case cases[] = {
      {.name = "app directory not writable: swap",
       .restrict = [](Update& u) { give_to_root(u.apps, 0755); },
       .command = "swap",
       .message = message::swap_exchange(denied),
       .layout_after = "PN--",
       .pending_after = "swap",
       .recover = never_happened},
      {.name = "app directory sticky, bundles owned by root: swap",
       .restrict =
           [](Update& u) {
             give_to_root(u.apps, 01777);
             chown_tree(u.dest, 0);
             chown_tree(u.staged, 0);
           },
       .command = "swap",
       .message = message::swap_exchange(not_permitted),
       .layout_after = "PN--",
       .pending_after = "swap",
       .recover = never_happened},
      {.name = "app directory not writable: backup",
       .steps = {"swap"},
       .restrict = [](Update& u) { give_to_root(u.apps, 0755); },
       .command = "backup",
       .message = message::backup_rename(denied),
       .layout_after = "NP--",
       .pending_after = "backup",
       .recover = "bundle-pivot: recovery backup rename failed: " + denied},
      {.name = "previous build owned by root: backup moves it and cannot stamp it",
       .steps = {"swap"},
       .restrict = [](Update& u) { chown_tree(u.staged, 0); },
       .command = "backup",
       .message = message::stamp("{backup}", not_permitted),
       .layout_after = "N-P-",
       .pending_after = "backup",
       .recover = "bundle-pivot: " + message::stamp("{backup}", not_permitted)},
      // The rollback is not carried out; the backup, which the user owns,
      // gets its stamp again.
      {.name = "app directory not writable: rollback",
       .steps = {"swap", "backup"},
       .restrict = [](Update& u) { give_to_root(u.apps, 0755); },
       .command = "rollback",
       .message = message::rollback_exchange(denied),
       .layout_after = "N-P-",
       .pending_after = "rollback",
       .recover = "recovered: backup already finalized"},
      {.name = "journal directory not writable: swap",
       .restrict = [](Update& u) { give_to_root(u.dir.path, 0755); },
       .command = "swap",
       .message = message::journal_open("{journal}.tmp", denied),
       .layout_after = "PN--",
       .pending_after = "",
       .recover = "bundle-pivot: " + message::journal_open("{journal}.tmp", denied)},
  };
  for (const Case& c : cases) {
    Update u;
    prepare_update(u);
    run_steps(u, c.steps);
    hand_over(u);
    c.restrict(u);
    ASSERT_FALSE(HasFatalFailure()) << c.name;
    const std::string journal_before = read_file(u.journal);

    const RunResult r = run_bp_as(kNobody, {c.command, u.journal});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, "bundle-pivot: " + expand(u, c.message) + "\n") << c.name;
    EXPECT_EQ(layout(u), c.layout_after) << c.name;
    EXPECT_FALSE(exists(u.journal + ".tmp")) << c.name;
    if (c.pending_after.empty()) {
      EXPECT_EQ(read_file(u.journal), journal_before) << c.name;
    } else {
      EXPECT_EQ(journal_value(u, "pending"), c.pending_after) << c.name;
    }

    const std::string layout_before_recover = layout(u);
    const RunResult rec = run_bp_as(kNobody, {"recover", u.journal});
    const std::string expected = expand(u, c.recover);
    if (expected.rfind("bundle-pivot: ", 0) == 0) {
      EXPECT_EQ(rec.status, 1) << c.name;
      EXPECT_EQ(rec.err, expected + "\n") << c.name;
      EXPECT_EQ(layout(u), layout_before_recover) << c.name;
    } else {
      EXPECT_EQ(rec.status, 0) << c.name << ": " << rec.err;
      EXPECT_EQ(rec.out, expected + "\n") << c.name;
    }
  }
}

// Where it may do everything (write both directories, own the bundles and
// the journal), the unprivileged user takes the whole rollback road.
TEST(Permissions, AUserWhoOwnsEverythingTakesTheWholeRoad) {
  if (std::string why = cannot_switch_user(); !why.empty()) GTEST_SKIP() << why;
  Update u;
  make_update(u);
  ASSERT_EQ(chmod(u.dir.path.c_str(), 0755), 0);
  chown_tree(u.dir.path, kNobody);
  const RunResult p = run_bp_as(kNobody, {"prepare", u.journal, "--dest", u.dest, "--staged",
                                          u.staged, "--backup", u.backup});
  ASSERT_EQ(p.status, 0) << p.err;
  for (const char* step : {"swap", "backup", "rollback", "commit"}) {
    const RunResult r = run_bp_as(kNobody, {step, u.journal});
    EXPECT_EQ(r.status, 0) << step << ": " << r.err;
  }
  EXPECT_EQ(layout(u), "P--N");
  EXPECT_EQ(lstat_of(u.journal).st_uid, kNobody);
  EXPECT_EQ(lstat_of(u.journal).st_mode & 07777, 0600u);
}

// Backup and rollback stamp each build they move, and only a build's owner
// (or root) may set its times: prepare, run by a user who may write the app
// directory but does not own both builds, refuses the first it does not own
// and writes no journal.  Run by their owner, or by root, it accepts them.
TEST(Permissions, PrepareRefusesBundlesTheUserCannotStamp) {
  if (std::string why = cannot_switch_user(); !why.empty()) GTEST_SKIP() << why;
  const struct {
    const char* what;
    bool dest_to_root = false;
    bool staged_to_root = false;
    bool as_root = false;
    std::string Update::*refused = nullptr;  // null: accepted
  } cases[] = {
      {.what = "installed build owned by root", .dest_to_root = true, .refused = &Update::dest},
      {.what = "staged build owned by root", .staged_to_root = true, .refused = &Update::staged},
      {.what = "both owned by root: the installed one is named",
       .dest_to_root = true,
       .staged_to_root = true,
       .refused = &Update::dest},
      {.what = "both owned by the user"},
      {.what = "both owned by the user, prepared by root", .as_root = true},
  };
  for (const auto& c : cases) {
    Update u;
    make_update(u);
    ASSERT_EQ(chmod(u.dir.path.c_str(), 0755), 0);
    chown_tree(u.dir.path, kNobody);
    if (c.dest_to_root) chown_tree(u.dest, 0);
    if (c.staged_to_root) chown_tree(u.staged, 0);
    // The journal's directory must be its user's: root's run keeps its
    // journal in a directory of root's.
    if (c.as_root) {
      ASSERT_EQ(chown(u.dir.path.c_str(), 0, 0), 0);
    }
    ASSERT_FALSE(HasFatalFailure()) << c.what;
    const std::vector<std::string> args = {"prepare",  u.journal, "--dest",   u.dest,
                                           "--staged", u.staged,  "--backup", u.backup};
    const RunResult r = c.as_root ? run_bp(args) : run_bp_as(kNobody, args);
    if (c.refused == nullptr) {
      EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
      EXPECT_TRUE(exists(u.journal)) << c.what;
      continue;
    }
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(r.err, "bundle-pivot: refusing bundle " + u.*c.refused +
                         ": owned by another user, so its times cannot be set\n")
        << c.what;
    EXPECT_FALSE(exists(u.journal)) << c.what;
    EXPECT_FALSE(exists(u.journal + ".tmp")) << c.what;
    EXPECT_EQ(layout(u), "PN--") << c.what;
  }
}

// A journal prepared before that refusal existed (or by root for a user)
// stops at "cannot stamp" at every backup and recover; once the user owns
// both builds, recover finishes the step.
TEST(Permissions, AJournalStuckAtCannotStampGoesOnOnceTheUserOwnsBothBuilds) {
  if (std::string why = cannot_switch_user(); !why.empty()) GTEST_SKIP() << why;
  Update u;
  prepare_update(u);
  run_steps(u, {"swap"});
  hand_over(u);
  chown_tree(u.staged, 0);
  ASSERT_FALSE(HasFatalFailure());
  const std::string message =
      "bundle-pivot: cannot stamp " + u.backup + ": Operation not permitted\n";
  EXPECT_EQ(run_bp_as(kNobody, {"backup", u.journal}).err, message);
  EXPECT_EQ(run_bp_as(kNobody, {"recover", u.journal}).err, message);

  chown_tree(u.backup, kNobody);
  ASSERT_FALSE(HasFatalFailure());
  const RunResult r = run_bp_as(kNobody, {"recover", u.journal});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "recovered: backup already finalized\n");
  EXPECT_EQ(layout(u), "N-P-");
  EXPECT_EQ(run_bp_as(kNobody, {"commit", u.journal}).status, 0);
}

// Where the user may not write the journal's directory, every writer fails
// at its lock file (when it must make one) or at its first journal write;
// status, asked by the same user, foresees it and names no step.
TEST(Permissions, StatusForeseesAJournalDirectoryTheUserMayNotWrite) {
  if (std::string why = cannot_switch_user(); !why.empty()) GTEST_SKIP() << why;
  for (const bool lock_file_there : {true, false}) {
    SCOPED_TRACE(lock_file_there ? "lock file there" : "no lock file yet");
    Update u;
    prepare_update(u);
    hand_over(u);
    if (!lock_file_there) {
      ASSERT_EQ(unlink((u.journal + ".lock").c_str()), 0);
    }
    give_to_root(u.dir.path, 0755);
    ASSERT_FALSE(HasFatalFailure());
    const RunResult status = run_bp_as(kNobody, {"status", u.journal});
    EXPECT_EQ(status.status, 0) << status.err;
    EXPECT_NE(status.out.find(" next=alert "), std::string::npos) << status.out;
    EXPECT_NE(status.out.find(" rollback=refused\n"), std::string::npos) << status.out;
    const RunResult swap = run_bp_as(kNobody, {"swap", u.journal});
    EXPECT_EQ(
        swap.err,
        "bundle-pivot: " +
            expand(u, lock_file_there ? message::journal_open("{journal}.tmp", "Permission denied")
                                      : "cannot lock journal {journal}: Permission denied") +
            "\n");
    EXPECT_EQ(layout(u), "PN--");
  }
}

// Prepare as that user, where it may not write the journal's directory:
// its lock file cannot be created, and no journal appears.
TEST(Permissions, PrepareWithoutAWritableJournalDirectoryWritesNothing) {
  if (std::string why = cannot_switch_user(); !why.empty()) GTEST_SKIP() << why;
  Update u;
  make_update(u);
  ASSERT_EQ(chmod(u.dir.path.c_str(), 0755), 0);
  chown_tree(u.apps, kNobody);
  const RunResult r = run_bp_as(kNobody, {"prepare", u.journal, "--dest", u.dest, "--staged",
                                          u.staged, "--backup", u.backup});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "bundle-pivot: cannot lock journal " + u.journal + ": Permission denied\n");
  EXPECT_FALSE(exists(u.journal));
  EXPECT_FALSE(exists(u.journal + ".tmp"));
  EXPECT_FALSE(exists(u.journal + ".lock"));
}

}  // namespace
