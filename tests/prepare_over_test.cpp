// prepare over a journal already at its path: it starts afresh over a
// closed journal and over an update in which nothing has moved yet (an
// updater that prepares again after a failed download relies on that), and
// refuses, before it writes or moves anything, an update whose builds have
// moved, or may have, and a journal its reader refuses.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/support.h"
#include "support/update.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> prepare_args(const Update& u) {
  return {"prepare", u.journal, "--dest", u.dest, "--staged", u.staged, "--backup", u.backup};
}

std::string in_progress(const Update& u, const std::string& phase) {
  return "refusing prepare: journal " + u.journal + " records an update in progress (phase " +
         phase + "); finish or abandon it first";
}

// Everything a refused prepare leaves as it was: the journal byte for byte,
// nothing beside it but its lock file, and every entry of the app directory.
std::string state(const Update& u) {
  std::string s = read_file(u.journal) + "|" + layout(u) + "|";
  for (const auto& e : fs::directory_iterator(u.apps)) s += e.path().filename().string() + " ";
  return s + (exists(u.journal + ".tmp") ? "tmp" : "");
}

// A fresh download of version 2.0 at the staged name, as an updater leaves
// one after it replaced a download that failed its checks.
void download_again(Update& u) {
  fs::remove_all(u.staged);
  make_bundle(u.staged, kBundleId, "2.0");
  write_file(u.staged + "/build", "new");
  u.new_ino = lstat_of(u.staged).st_ino;
}

TEST(PrepareOver, StartsAfreshWhereNothingHasMovedOrTheJournalIsClosed) {
  const struct {
    const char* what;
    std::function<void(Update&)> before;  // after the first prepare
  } cases[] = {
      {"the same update, prepared again", [](Update&) {}},
      {"a download replaced after it failed its checks", download_again},
      {"a download removed; the next one under another tag",
       [](Update& u) {
         fs::remove_all(u.staged);
         u.staged = u.apps + "/.Orvanta-next-2.0b.app";
         download_again(u);
       }},
      {"an update abandoned before it moved anything",
       [](Update& u) { run_steps(u, {"abandon"}); }},
      {"an update rolled back and abandoned",
       [](Update& u) {
         run_steps(u, {"swap", "backup", "rollback", "abandon"});
         fs::remove_all(u.leftover);
         u.backup = u.apps + "/.Orvanta-previous-1.0b.app";
         download_again(u);
       }},
      {"an update committed; the next one from the new build",
       [](Update& u) {
         run_steps(u, {"swap", "backup", "commit"});
         std::swap(u.previous_ino, u.new_ino);
         u.staged = u.apps + "/.Orvanta-next-3.0.app";
         make_bundle(u.staged, kBundleId, "3.0");
         u.new_ino = lstat_of(u.staged).st_ino;
         u.backup = u.apps + "/.Orvanta-previous-2.0.app";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Update u;
    prepare_update(u);
    c.before(u);
    ASSERT_FALSE(HasFatalFailure());
    const RunResult r = run_bp(prepare_args(u));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(journal_value(u, "phase"), "prepared");
    EXPECT_EQ(journal_value(u, "staged"), u.staged);
    EXPECT_EQ(journal_value(u, "destIno"), std::to_string(lstat_of(u.dest).st_ino));
    EXPECT_EQ(journal_value(u, "stagedIno"), std::to_string(u.new_ino));
  }
}

// The case from the field: two updater instances each ask status, then
// prepare.  The second prepare came after the first one's swap and recorded
// the installed new build as the previous one and the previous build, now
// at the staged name, as the download ("old=2.0 new=1.0"); abandoning that
// and deleting the "download" lost the only copy of the previous build.
// Every phase after prepared, and a step pending, is refused now.
TEST(PrepareOver, RefusesAnUpdateWhoseBuildsHaveMoved) {
  const struct {
    const char* what;
    std::function<void(Update&)> reach;
    const char* phase;
  } cases[] = {
      {"swapped (the second instance)", [](Update& u) { run_steps(u, {"swap"}); }, "swapped"},
      {"swap pending, nothing moved yet",
       [](Update& u) {
         edit_journal(u, {{"pending", "swap"}});
       },
       "prepared"},
      {"swap pending, exchange made",
       [](Update& u) {
         place(u, "NP--");
         edit_journal(u, {{"pending", "swap"}});
       },
       "prepared"},
      {"backup-finalized",
       [](Update& u) {
         run_steps(u, {"swap", "backup"});
       },
       "backup-finalized"},
      {"rollback pending",
       [](Update& u) {
         run_steps(u, {"swap", "backup"});
         edit_journal(u, {{"pending", "rollback"}});
       },
       "backup-finalized"},
      {"rolled-back",
       [](Update& u) {
         run_steps(u, {"swap", "backup"});
         place(u, "P-N-");
         edit_journal(u, {{"phase", "rolled-back"}});
       },
       "rolled-back"},
      {"failed-set-aside",
       [](Update& u) {
         run_steps(u, {"swap", "backup", "rollback"});
       },
       "failed-set-aside"},
      // A record that says nothing moved while dest holds another build
      // (the journal edited, or restored from a copy) is not believed.
      {"prepared, the new build installed",
       [](Update& u) {
         run_steps(u, {"swap"});
         edit_journal(u, {{"phase", "prepared"}});
       },
       "prepared"},
      {"prepared, dest moved away", [](Update& u) { fs::rename(u.dest, u.dir / "elsewhere"); },
       "prepared"},
      {"prepared, on another volume than recorded",
       [](Update& u) {
         edit_journal(u, {{"dev", "12345678"}});
       },
       "prepared"},
      {"a phase this version does not know",
       [](Update& u) {
         edit_journal(u, {{"phase", "exchanging"}});
       },
       "exchanging"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Update u;
    prepare_update(u);
    c.reach(u);
    ASSERT_FALSE(HasFatalFailure());
    const std::string before = state(u);
    const RunResult r = run_bp(prepare_args(u));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "bundle-pivot: " + in_progress(u, c.phase) + "\n");
    EXPECT_EQ(state(u), before);
  }
}

// A journal the reader refuses, or one that cannot tell whether anything
// moved, is not replaced either: it may be the only record of an update in
// progress.  Each refusal is the reader's own (or "incomplete"), and nothing
// changes.  No journal at all is the usual case and passes.
TEST(PrepareOver, RefusesAJournalItCannotReadOrJudge) {
  const struct {
    const char* what;
    bool needs_root;
    std::function<void(Update&)> make;
    std::string message;  // {journal} for the path; empty: prepared
  } cases[] = {
      {"no journal", false, [](Update& u) { fs::remove(u.journal); }, ""},
      {"a damaged journal", false,
       [](Update& u) { write_file(u.journal, "not a journal at all\n"); },
       "journal {journal} has a malformed line"},
      {"a journal without a schema", false,
       [](Update& u) { write_file(u.journal, "phase\tcommitted\n"); },
       "journal {journal} has no schema"},
      {"an empty journal", false, [](Update& u) { write_file(u.journal, ""); },
       "journal {journal} has no schema"},
      {"a journal of another user", true,
       [](Update& u) { ASSERT_EQ(chown(u.journal.c_str(), kNobody, kNobody), 0); },
       "refusing journal {journal}: owned by another user"},
      {"a journal others may write", false,
       [](Update& u) { ASSERT_EQ(chmod(u.journal.c_str(), 0606), 0); },
       "refusing journal {journal}: writable by group or others"},
      {"a directory at the journal path", false,
       [](Update& u) {
         fs::remove(u.journal);
         fs::create_directory(u.journal);
       },
       "refusing journal {journal}: not a regular file"},
      {"a symbolic link at the journal path", false,
       [](Update& u) {
         fs::rename(u.journal, u.dir / "real");
         fs::create_symlink(u.dir / "real", u.journal);
       },
       "refusing journal {journal}: a symbolic link"},
      {"a dangling symbolic link at the journal path", false,
       [](Update& u) {
         fs::remove(u.journal);
         fs::create_symlink(u.dir / "none", u.journal);
       },
       "refusing journal {journal}: a symbolic link"},
      {"an open journal without a phase", false,
       [](Update& u) {
         edit_journal(u, {{"phase", kAbsent}});
       },
       "journal {journal} is incomplete"},
      {"a prepared journal without pending", false,
       [](Update& u) {
         edit_journal(u, {{"pending", kAbsent}});
       },
       "journal {journal} is incomplete"},
      {"a prepared journal without the previous build's inode number", false,
       [](Update& u) {
         edit_journal(u, {{"destIno", kAbsent}});
       },
       "journal {journal} is incomplete"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && geteuid() != 0) continue;
    Update u;
    prepare_update(u);
    c.make(u);
    ASSERT_FALSE(HasFatalFailure());
    const RunResult r = run_bp(prepare_args(u));
    if (c.message.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      continue;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "bundle-pivot: " + expand(u, c.message) + "\n");
    EXPECT_EQ(layout(u), "PN--");
    EXPECT_FALSE(exists(u.journal + ".tmp"));
    EXPECT_FALSE(exists(u.dir / "none"));
  }
}

}  // namespace
