// swap, backup and rollback through the real binary on real bundle
// directories: both roads of an update, the exact journal after each step,
// every check that refuses a step, and failures injected at each move.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/messages.h"
#include "support/support.h"
#include "support/update.h"

namespace fs = std::filesystem;

namespace {

using Steps = std::vector<std::string>;

// What a refused run must leave alone: the journal byte for byte and every
// entry of the app directory (and a bundle moved aside), by name, inode
// number and build.
std::string disk_state(const Update& u) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(u.apps))
    names.push_back(e.path().filename().string());
  // Directory iteration has no promised order, so without the sort two snapshots of an unchanged
  // directory could differ.
  std::sort(names.begin(), names.end());
  std::string state = "journal=" + read_file(u.journal) + "\n";
  for (const std::string& n : names) {
    const std::string p = u.apps + "/" + n;
    // The inode number tells a bundle from a copy of it under the same name, and build_at adds
    // what the entry holds: a symbolic link or a plain file shows as "?", since build_at does not
    // follow links.
    state += n + " " + std::to_string(lstat_of(p).st_ino) + " " + build_at(p) + "\n";
  }
  return state + "aside=" + build_at(u.dir / "aside") + "\n";
}

// Moves a bundle out of the app directory, to "aside".
void move_aside(const std::string& path, const Update& u) { fs::rename(path, u.dir / "aside"); }

// Puts a copy of the bundle at its own path: same contents, new inode.
void replace_by_copy(const std::string& path, const Update& u) {
  // The original stays alive in "aside", so its inode number is still taken and the copy cannot be
  // given the same one. Deleting the original first could let the file system reuse the number and
  // hide the swap from an identity check.
  move_aside(path, u);
  fs::copy(u.dir / "aside", path, fs::copy_options::recursive);
}

// Puts a symbolic link to the bundle at its own path.
void replace_by_link(const std::string& path, const Update& u) {
  // The link leads to the very bundle that was recorded, so a check that followed links would find
  // the right inode number. The refusal these cases expect shows that the entry itself is looked
  // at.
  move_aside(path, u);
  fs::create_directory_symlink(u.dir / "aside", path);
}

// Rewrites a bundle's identifier in place (same directory, same inode).
void set_identifier(const std::string& bundle, const std::string& id) {
  // Because the inode number stays as recorded, the identity checks still pass and the refusal has
  // to come from comparing identifiers. The version is a filler that no expected message mentions.
  make_bundle(bundle, id, "9.9");
}

// Wall clock time in nanoseconds since the epoch, the scale ns() gives for file times, so the two
// can be compared directly. The reading itself is in microseconds, which leaves the last three
// digits 0.
std::int64_t now_ns() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return std::int64_t{tv.tv_sec} * 1'000'000'000 + std::int64_t{tv.tv_usec} * 1000;
}

std::int64_t ns(const struct timespec& t) {
  // The seconds are widened to 64 bits before the product: 1,000,000,000 s becomes 10^18 ns, which
  // fits below the limit of about 9.2 * 10^18 but would overflow 32 bits at once.
  return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

void set_old_times(const std::string& path) {
  // The first entry is the access time, the second the modification time. Both are set to a moment
  // in 2001, far before any test run, so a step that forgot to stamp the bundle would fail the
  // lower bound in expect_stamped_between.
  const struct timeval old[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
  ASSERT_EQ(utimes(path.c_str(), old), 0);
}

// Both times of `path` are one reading of the clock taken during the run.
void expect_stamped_between(const std::string& path, std::int64_t start, std::int64_t end) {
  const struct stat st = lstat_of(path);
  // Equal times to the nanosecond rule out two separate readings of the clock; the two bounds
  // below then place that one reading inside the run.
  EXPECT_EQ(ns(atime_of(st)), ns(mtime_of(st))) << path;
  EXPECT_LE(start, ns(mtime_of(st))) << path;
  EXPECT_LE(ns(mtime_of(st)), end) << path;
}

struct Refusal {
  const char* name;
  Steps steps;                         // run after prepare, before the setup
  std::function<void(Update&)> setup;  // changes the disk or the journal, if given
  std::string message;                 // with "{dest}" and the like (see expand())
};

// Each case on a fresh update: the command fails with status 1 and the
// message, and leaves the journal and every bundle as they were.
void expect_refusals(const std::string& command, const std::vector<Refusal>& cases) {
  for (const Refusal& c : cases) {
    Update u;
    prepare_update(u);
    run_steps(u, c.steps);
    if (c.setup) c.setup(u);
    const std::string message = expand(u, c.message);
    const std::string before = disk_state(u);
    RunResult r = run_bp({command, u.journal});
    EXPECT_EQ(r.status, 1) << command << ", " << c.name;
    EXPECT_EQ(r.out, "") << command << ", " << c.name;
    EXPECT_EQ(r.err, "bundle-pivot: " + message + "\n") << command << ", " << c.name;
    EXPECT_EQ(disk_state(u), before) << command << ", " << c.name;
  }
}

// One case per required key, each journal lacking that key alone.
std::vector<Refusal> missing_keys(const Steps& steps, std::initializer_list<const char*> keys) {
  std::vector<Refusal> cases;
  for (const char* k : keys) {
    cases.push_back({k, steps,
                     [k](Update& u) {
                       edit_journal(u, {{k, "<absent>"}});
                     },
                     "journal {journal} is incomplete"});
  }
  return cases;
}

std::string other_dev(const Update& u) {
  // One more than the recorded device number, so the journal names a volume that the bundles are
  // not on while their inode numbers still match. The value is parsed, so "dev" has to be present
  // and numeric when this is called.
  return std::to_string(std::stoll(journal_value(u, "dev")) + 1);
}

TEST(UpdateSteps, TheCommitRoad) {
  Update u;
  prepare_update(u);
  // The journal as prepare left it is the base for each later comparison. Only phase and pending
  // are replaced in the expected text, so a step that touched another entry, or changed the order
  // of entries, would fail.
  const std::string prepared = read_file(u.journal);
  const auto previous_ino = lstat_of(u.dest).st_ino;
  const auto new_ino = lstat_of(u.staged).st_ino;

  RunResult r = run_bp({"swap", u.journal});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "swapped\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(u.journal), with_values(prepared, {{"phase", "swapped"}, {"pending", ""}}));
  // The inode numbers show that the two directories traded names; the build files checked below
  // would look the same if contents had been copied.
  EXPECT_EQ(lstat_of(u.dest).st_ino, new_ino);
  EXPECT_EQ(lstat_of(u.staged).st_ino, previous_ino);
  EXPECT_EQ(build_at(u.dest), "new");
  EXPECT_EQ(build_at(u.staged), "previous");

  // After the swap the previous build lies at staged, and its times travel with it through the
  // rename. Ageing it here means that fresh times at backup must come from the backup step.
  set_old_times(u.staged);
  const std::int64_t start = now_ns();
  r = run_bp({"backup", u.journal});
  const std::int64_t end = now_ns();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "backup-finalized\n");
  EXPECT_EQ(r.err, "");
  expect_stamped_between(u.backup, start, end);
  EXPECT_EQ(read_file(u.journal),
            with_values(prepared, {{"phase", "backup-finalized"}, {"pending", ""}}));
  EXPECT_EQ(lstat_of(u.dest).st_ino, new_ino);
  EXPECT_EQ(lstat_of(u.backup).st_ino, previous_ino);
  EXPECT_FALSE(exists(u.staged));
  EXPECT_EQ(build_at(u.backup), "previous");

  r = run_bp({"commit", u.journal});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "committed\n");
  EXPECT_EQ(read_file(u.journal), with_values(prepared, {{"phase", "committed"}, {"pending", ""}}));
  EXPECT_EQ(build_at(u.dest), "new");
  EXPECT_EQ(build_at(u.backup), "previous");
  // The leftover name belongs to the rollback road, so nothing may appear there when the update is
  // committed.
  EXPECT_FALSE(exists(u.leftover));
}

TEST(UpdateSteps, TheRollbackRoadSetsTheFailedBuildAside) {
  Update u;
  prepare_update(u);
  const std::string prepared = read_file(u.journal);
  const auto previous_ino = lstat_of(u.dest).st_ino;
  const auto new_ino = lstat_of(u.staged).st_ino;
  run_steps(u, {"swap", "backup"});

  set_old_times(u.dest);
  const std::int64_t start = now_ns();
  RunResult r = run_bp({"rollback", u.journal});
  const std::int64_t end = now_ns();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, expand(u, "failed-set-aside: {leftover}\n"));
  EXPECT_EQ(r.err, "");
  expect_stamped_between(u.leftover, start, end);
  EXPECT_EQ(read_file(u.journal),
            with_values(prepared, {{"phase", "failed-set-aside"}, {"pending", ""}}));
  EXPECT_EQ(lstat_of(u.dest).st_ino, previous_ino);
  EXPECT_EQ(lstat_of(u.leftover).st_ino, new_ino);
  EXPECT_EQ(build_at(u.dest), "previous");
  EXPECT_EQ(build_at(u.leftover), "new");
  EXPECT_FALSE(exists(u.backup));
  EXPECT_FALSE(exists(u.staged));
}

TEST(UpdateSteps, EachStepFramesItsMoveBetweenTwoJournalWrites) {
  // The journal is written through its temporary file, so each write shows
  // as one rename of "<journal>.tmp" over the journal.
  Update u;
  prepare_update(u);
  const std::string write = "{journal}.tmp\t{journal}";
  using Trace = std::vector<std::pair<std::string, std::string>>;
  const std::pair<const char*, Trace> steps[] = {
      {"swap", {{"rename", write}, {"exchange", "{dest}\t{staged}"}, {"rename", write}}},
      {"backup",
       {{"rename", write},
        {"rename", "{staged}\t{backup}"},
        {"stamp", "{backup}"},
        {"rename", write}}},
      {"rollback",
       {{"rename", write},
        {"exchange", "{dest}\t{backup}"},
        {"rename", write},
        {"rename", write},
        {"rename", "{backup}\t{leftover}"},
        {"stamp", "{leftover}"},
        {"rename", write}}},
  };
  for (const auto& [step, calls] : steps) {
    Trace expected;
    for (const auto& [call, args] : calls) expected.emplace_back(call, expand(u, args));
    const std::string trace = u.dir / (std::string("trace-") + step);
    RunResult r = run_bp_faulted(
        {step, u.journal}, {"BP_FAULT_TRACE=" + trace, "BP_FAULT_CLASSES=rename,exchange,stamp"});
    ASSERT_EQ(r.status, 0) << step << ": " << r.err;
    EXPECT_EQ(read_trace(trace), expected) << step;
  }
}

// A path read back from a journal may be far longer than a path buffer (a
// journal value holds 4095 bytes); the app directory is synced after the
// move all the same, before the stamp and the journal record it.
TEST(UpdateSteps, TheMoveIsSyncedWhateverTheLengthOfItsPaths) {
  Update u;
  prepare_update(u);
  run_steps(u, {"swap"});
  std::string padded = u.apps;
  // As long as a recorded name may be: every step checks the recorded names
  // against the path policy, which refuses longer ones.
  while (padded.size() < 960) padded += "/.";
  // Edited after the swap and before the backup, so the long names are the ones this step reads
  // back for its rename, its stamp and its sync.
  edit_journal(u, {{"staged", padded + "/.Orvanta-next-2.0.app"},
                   {"backup", padded + "/.Orvanta-previous-1.0.app"}});
  const std::string trace = u.dir / "trace";
  RunResult r = run_bp_faulted(
      {"backup", u.journal}, {"BP_FAULT_TRACE=" + trace, "BP_FAULT_CLASSES=rename,dirsync,stamp"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> classes;
  for (const auto& [cls, arg] : read_trace(trace)) classes.push_back(cls);
  // Read in pairs: the journal write that sets the marker, the move of the bundle, the stamp, and
  // the journal write that records the result, each followed by its directory sync. A sync missing
  // after the move would leave "stamp" directly behind the second "rename".
  EXPECT_EQ(classes, (std::vector<std::string>{"rename", "dirsync", "rename", "dirsync", "stamp",
                                               "dirsync", "rename", "dirsync"}));
  EXPECT_EQ(build_at(u.backup), "previous");
}

TEST(UpdateSteps, SwapRefusals) {
  std::vector<Refusal> cases =
      missing_keys({}, {"dest", "staged", "bundleId", "dev", "destIno", "stagedIno"});
  const std::vector<Refusal> more = {
      {"a key missing comes before any look at the disk",
       {},
       [](Update& u) {
         move_aside(u.dest, u);
         edit_journal(u, {{"stagedIno", "<absent>"}});
       },
       "journal {journal} is incomplete"},
      {"dest missing",
       {},
       [](Update& u) { move_aside(u.dest, u); },
       "dest {dest} is not a directory"},
      {"dest a symbolic link to its bundle",
       {},
       [](Update& u) { replace_by_link(u.dest, u); },
       "dest {dest} is not a directory"},
      {"staged missing",
       {},
       [](Update& u) { move_aside(u.staged, u); },
       "staged {staged} is not a directory"},
      {"staged a symbolic link to its bundle",
       {},
       [](Update& u) { replace_by_link(u.staged, u); },
       "staged {staged} is not a directory"},
      {"staged missing and the volume changed",
       {},
       [](Update& u) {
         move_aside(u.staged, u);
         edit_journal(u, {{"dev", other_dev(u)}});
       },
       "staged {staged} is not a directory"},
      {"dev edited",
       {},
       [](Update& u) {
         edit_journal(u, {{"dev", other_dev(u)}});
       },
       "refusing exchange: volume changed since prepare"},
      {"dev not a number, read as 0",
       {},
       [](Update& u) {
         edit_journal(u, {{"dev", "volume"}});
       },
       "refusing exchange: volume changed since prepare"},
      {"dev edited and dest a copy",
       {},
       [](Update& u) {
         edit_journal(u, {{"dev", other_dev(u)}});
         replace_by_copy(u.dest, u);
       },
       "refusing exchange: volume changed since prepare"},
      {"dest a copy of itself",
       {},
       [](Update& u) { replace_by_copy(u.dest, u); },
       "refusing exchange: dest {dest} no longer holds the prepared bundle"},
      {"destIno edited",
       {},
       [](Update& u) {
         edit_journal(u, {{"destIno", journal_value(u, "stagedIno")}});
       },
       "refusing exchange: dest {dest} no longer holds the prepared bundle"},
      {"staged a copy of itself",
       {},
       [](Update& u) { replace_by_copy(u.staged, u); },
       "refusing exchange: staged {staged} no longer holds the prepared bundle"},
      {"dest a copy and of another edition",
       {},
       [](Update& u) {
         replace_by_copy(u.dest, u);
         set_identifier(u.dest, "com.example.other");
       },
       "refusing exchange: dest {dest} no longer holds the prepared bundle"},
      {"dest of another edition",
       {},
       [](Update& u) { set_identifier(u.dest, "com.example.other"); },
       "bundle at {dest} has identifier com.example.other, expected com.example.orvanta"},
      // The build swap installs is the one prepare recorded.
      {"staged without an Info dictionary",
       {},
       [](Update& u) { fs::remove(u.staged + "/Contents/Info.plist"); },
       "cannot read bundle identity at {staged}"},
      {"staged of another edition",
       {},
       [](Update& u) { set_identifier(u.staged, "com.example.other"); },
       "bundle at {staged} has identifier com.example.other, expected com.example.orvanta"},
      {"staged rewritten with another version",
       {},
       [](Update& u) { make_bundle(u.staged, kBundleId, "2.1"); },
       "refusing swap: staged bundle {staged} is version 2.1, prepared as 2.0"},
      {"staged without a version",
       {},
       [](Update& u) {
         write_file(u.staged + "/Contents/Info.plist",
                    "<plist><dict><key>CFBundleIdentifier</key><string>" + kBundleId +
                        "</string></dict></plist>");
       },
       "cannot read bundle version at {staged}"},
      {"bundleId empty",
       {},
       [](Update& u) {
         edit_journal(u, {{"bundleId", ""}});
       },
       "bundle at {dest} has identifier com.example.orvanta, expected "},
      // Out of turn: the recorded phase says nothing, the identities refuse.
      {"swap run twice",
       {"swap"},
       {},
       "refusing exchange: dest {dest} no longer holds the prepared bundle"},
      {"swap run twice, phase set back by hand",
       {"swap"},
       [](Update& u) {
         edit_journal(u, {{"phase", "prepared"}});
       },
       "refusing exchange: dest {dest} no longer holds the prepared bundle"},
      {"swap after backup", {"swap", "backup"}, {}, "staged {staged} is not a directory"},
  };
  cases.insert(cases.end(), more.begin(), more.end());
  expect_refusals("swap", cases);
}

TEST(UpdateSteps, BackupRefusals) {
  const Steps swapped = {"swap"};
  std::vector<Refusal> cases = missing_keys(
      swapped, {"dest", "staged", "backup", "bundleId", "dev", "destIno", "stagedIno"});
  const std::vector<Refusal> more = {
      {"dest missing", swapped, [](Update& u) { move_aside(u.dest, u); },
       "dest {dest} is not a directory"},
      {"dest a symbolic link to its bundle", swapped, [](Update& u) { replace_by_link(u.dest, u); },
       "dest {dest} is not a directory"},
      {"staged missing", swapped, [](Update& u) { move_aside(u.staged, u); },
       "staged {staged} is not a directory"},
      {"staged a symbolic link to its bundle", swapped,
       [](Update& u) { replace_by_link(u.staged, u); }, "staged {staged} is not a directory"},
      {"dev edited", swapped,
       [](Update& u) {
         edit_journal(u, {{"dev", other_dev(u)}});
       },
       "refusing backup: volume changed since prepare"},
      {"dest a copy of the new build", swapped, [](Update& u) { replace_by_copy(u.dest, u); },
       "refusing backup: dest {dest} does not hold the new bundle"},
      {"staged a copy of the previous build", swapped,
       [](Update& u) { replace_by_copy(u.staged, u); },
       "refusing backup: staged {staged} does not hold the previous bundle"},
      {"dest of another edition", swapped,
       [](Update& u) { set_identifier(u.dest, "com.example.other"); },
       "bundle at {dest} has identifier com.example.other, expected com.example.orvanta"},
      {"staged of another edition", swapped,
       [](Update& u) { set_identifier(u.staged, "com.example.other"); },
       "bundle at {staged} has identifier com.example.other, expected com.example.orvanta"},
      // Out of turn.
      {"backup before swap", {}, {}, "refusing backup: dest {dest} does not hold the new bundle"},
      {"backup before swap, phase set by hand",
       {},
       [](Update& u) {
         edit_journal(u, {{"phase", "swapped"}});
       },
       "refusing backup: dest {dest} does not hold the new bundle"},
      {"backup run twice", {"swap", "backup"}, {}, "staged {staged} is not a directory"},
  };
  cases.insert(cases.end(), more.begin(), more.end());
  expect_refusals("backup", cases);
}

TEST(UpdateSteps, RollbackRefusals) {
  const Steps finalized = {"swap", "backup"};
  std::vector<Refusal> cases = missing_keys(finalized, {"dest", "backup", "leftover", "parent",
                                                        "bundleId", "dev", "destIno", "stagedIno"});
  const std::vector<Refusal> more = {
      {"leftover empty", finalized,
       [](Update& u) {
         edit_journal(u, {{"leftover", ""}});
       },
       "journal {journal} has no leftover path"},
      {"leftover empty, before any look at the bundles",
       {},
       [](Update& u) {
         move_aside(u.dest, u);
         edit_journal(u, {{"leftover", ""}});
       },
       "journal {journal} has no leftover path"},
      {"dest missing", finalized, [](Update& u) { move_aside(u.dest, u); },
       "dest {dest} is not a directory"},
      {"dest a symbolic link to its bundle", finalized,
       [](Update& u) { replace_by_link(u.dest, u); }, "dest {dest} is not a directory"},
      {"backup missing", finalized, [](Update& u) { move_aside(u.backup, u); },
       "backup {backup} is not a directory"},
      {"backup a symbolic link to its bundle", finalized,
       [](Update& u) { replace_by_link(u.backup, u); }, "backup {backup} is not a directory"},
      {"dev edited", finalized,
       [](Update& u) {
         edit_journal(u, {{"dev", other_dev(u)}});
       },
       "refusing rollback: volume changed since prepare"},
      {"dest a copy of the new build", finalized, [](Update& u) { replace_by_copy(u.dest, u); },
       "refusing rollback: dest {dest} does not hold the new bundle"},
      {"backup a copy of the previous build", finalized,
       [](Update& u) { replace_by_copy(u.backup, u); },
       "refusing rollback: backup {backup} does not hold the previous bundle"},
      {"dest of another edition", finalized,
       [](Update& u) { set_identifier(u.dest, "com.example.other"); },
       "bundle at {dest} has identifier com.example.other, expected com.example.orvanta"},
      {"backup of another edition", finalized,
       [](Update& u) { set_identifier(u.backup, "com.example.other"); },
       "bundle at {backup} has identifier com.example.other, expected com.example.orvanta"},
      {"backup without an Info dictionary", finalized,
       [](Update& u) { fs::remove(u.backup + "/Contents/Info.plist"); },
       "cannot read bundle identity at {backup}"},
      // Out of turn.
      {"rollback before swap", {}, {}, "backup {backup} is not a directory"},
      {"rollback before backup", {"swap"}, {}, "backup {backup} is not a directory"},
      {"rollback before backup, phase set by hand",
       {"swap"},
       [](Update& u) {
         edit_journal(u, {{"phase", "backup-finalized"}});
       },
       "backup {backup} is not a directory"},
      {"rollback run twice",
       {"swap", "backup", "rollback"},
       {},
       "backup {backup} is not a directory"},
  };
  cases.insert(cases.end(), more.begin(), more.end());
  expect_refusals("rollback", cases);
}

TEST(UpdateSteps, ThePhaseTextIsNeverConsulted) {
  for (const char* phase : {"committed", "abandoned", "anything at all", "<absent>"}) {
    Update u;
    prepare_update(u);
    for (const char* step : {"swap", "backup", "rollback"}) {
      // Written again before each step, since the step just run has replaced the phase with its
      // own. Setting it once would test the odd text against swap alone.
      edit_journal(u, {{"phase", phase}});
      RunResult r = run_bp({step, u.journal});
      EXPECT_EQ(r.status, 0) << phase << ", " << step << ": " << r.err;
    }
    // Whatever text was there before, even no entry at all, the last step records its own result.
    // With the entry removed, the value is appended again.
    EXPECT_EQ(journal_value(u, "phase"), "failed-set-aside") << phase;
    EXPECT_EQ(journal_value(u, "pending"), "") << phase;
    EXPECT_EQ(build_at(u.dest), "previous") << phase;
    EXPECT_EQ(build_at(u.leftover), "new") << phase;
  }
}

TEST(UpdateSteps, WhatTheStepsDoNotLookAt) {
  // swap needs nothing from the build it sets aside but that it is not of
  // another edition: one whose Info dictionary is gone is set aside all the
  // same.  Rollback needs no staged key.
  Update u;
  prepare_update(u);
  fs::remove(u.dest + "/Contents/Info.plist");
  RunResult r = run_bp({"swap", u.journal});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(build_at(u.dest), "new");

  Update v;
  prepare_update(v);
  run_steps(v, {"swap", "backup"});
  edit_journal(v, {{"staged", "<absent>"}, {"schema", "7"}, {"createdAt", "x"}});
  r = run_bp({"rollback", v.journal});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, expand(v, "failed-set-aside: {leftover}\n"));
}

TEST(UpdateSteps, ANameALaterMoveNeedsMustBeFreeBeforeTheStepStarts) {
  // A move never replaces what is at its target, so an entry at a name that
  // this step or a later one of the road moves a build to would stop the
  // road half-way (the new build installed, no way on or back).  Each step
  // refuses it before its pending marker: nothing written, nothing moved,
  // and the entry stays as it was.
  const auto empty_dir = [](const std::string& p) { fs::create_directory(p); };
  const auto full_dir = [](const std::string& p) {
    fs::create_directory(p);
    write_file(p + "/something", "x");
  };
  const auto file = [](const std::string& p) { write_file(p, "x"); };
  const auto dangling = [](const std::string& p) { fs::create_symlink(p + "-nowhere", p); };
  using Place = std::function<void(const std::string&)>;
  const auto at_backup = [](Place place) { return [place](Update& u) { place(u.backup); }; };
  const auto at_leftover = [](Place place) { return [place](Update& u) { place(u.leftover); }; };
  const std::string backup_taken = "backup path {backup} already exists";
  const std::string leftover_taken = "leftover path {leftover} already exists";
  expect_refusals(
      "swap",
      {
          {"empty directory at the backup path", {}, at_backup(empty_dir), backup_taken},
          {"file at the backup path", {}, at_backup(file), backup_taken},
          {"empty directory at the leftover path", {}, at_leftover(empty_dir), leftover_taken},
          {"dangling link at the leftover path", {}, at_leftover(dangling), leftover_taken},
      });
  const Steps swapped = {"swap"};
  expect_refusals(
      "backup",
      {
          {"empty directory at the backup path", swapped, at_backup(empty_dir), backup_taken},
          {"directory with contents at the backup path", swapped, at_backup(full_dir),
           backup_taken},
          {"file at the backup path", swapped, at_backup(file), backup_taken},
          {"empty directory at the leftover path", swapped, at_leftover(empty_dir), leftover_taken},
      });
  const Steps finalized = {"swap", "backup"};
  expect_refusals("rollback",
                  {
                      {"empty directory at the leftover path", finalized, at_leftover(empty_dir),
                       leftover_taken},
                      {"directory with contents at the leftover path", finalized,
                       at_leftover(full_dir), leftover_taken},
                      {"file at the leftover path", finalized, at_leftover(file), leftover_taken},
                  });
}

TEST(UpdateSteps, ANameTheJournalDoesNotRecordIsNotChecked) {
  // swap needs six keys; without a backup or leftover name recorded there is
  // nothing to check at those names, and the step goes on.
  Update u;
  prepare_update(u);
  edit_journal(u, {{"backup", "<absent>"}, {"leftover", "<absent>"}, {"parent", "<absent>"}});
  // The directories stand at the very names that made swap refuse in the test above. With the
  // entries gone from the journal, the step has no recorded name to look at and goes through.
  fs::create_directory(u.backup);
  fs::create_directory(u.leftover);
  RunResult r = run_bp({"swap", u.journal});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(build_at(u.dest), "new");
}

TEST(UpdateSteps, RecordedNamesArePolicedBeforeTheFirstWrite) {
  // The same check recover makes: every recorded name still lies directly in
  // the recorded app directory and carries its role's name.  A path that
  // reached the app directory through a bundle leads elsewhere once the
  // bundles have moved, so it is checked by each step, not only by prepare.
  const auto through_new_build = [](Update& u) {
    // The new build, now installed, has a Contents that leads elsewhere;
    // "Contents/../.." then resolves outside the app directory.
    fs::create_directories(u.dir / "elsewhere/sub");
    fs::rename(u.dest + "/Contents", u.dir / "elsewhere/sub/Contents");
    fs::create_directory_symlink(u.dir / "elsewhere/sub/Contents", u.dest + "/Contents");
    edit_journal(u, {{"backup", expand(u, "{dest}/Contents/../../.Orvanta-previous-1.0.app")}});
  };
  // The leftover recorded as `to`, with "{dir}" and the like.
  const auto leftover_edited = [](const std::string& to) {
    return [to](Update& u) { edit_journal(u, {{"leftover", expand(u, to)}}); };
  };
  expect_refusals("backup",
                  {{"a backup path through the new build's link",
                    {"swap"},
                    through_new_build,
                    "refusing backup path {dest}/Contents/../../.Orvanta-previous-1.0.app: "
                    "outside the app directory {apps}"}});
  expect_refusals("swap", {{"a leftover outside the app directory",
                            {},
                            leftover_edited("{dir}/.Orvanta-next-failed-1.0.app"),
                            "refusing leftover path {dir}/.Orvanta-next-failed-1.0.app: "
                            "outside the app directory {apps}"}});
  // rollback checks its leftover before the exchange: refused, the update
  // stays where it was and can still be committed or recovered.
  const Steps finalized = {"swap", "backup"};
  expect_refusals(
      "rollback",
      {
          {"leftover outside the app directory", finalized,
           leftover_edited("{dir}/.Orvanta-next-failed-1.0.app"),
           "refusing leftover path {dir}/.Orvanta-next-failed-1.0.app: outside "
           "the app directory {apps}"},
          {"parent no longer the app directory", finalized,
           [](Update& u) {
             edit_journal(u, {{"parent", u.dir.path}});
           },
           "refusing dest path {dest}: outside the app directory {dir}"},
          {"leftover of another name", finalized, leftover_edited("{apps}/.Orvanta-failed.app"),
           "refusing leftover path .Orvanta-failed.app: not this updater's "
           "leftover name"},
          {"leftover not absolute", finalized, leftover_edited(".Orvanta-next-failed-1.0.app"),
           "refusing leftover path: not absolute"},
      });
}

TEST(UpdateSteps, WhatChangesDuringTheHoldIsCaughtAfterTheMove) {
  // The checks before the hold are not repeated after it; the move itself
  // and the identity checks that follow it catch the change.  A renamed
  // directory is checked before it is stamped or recorded, so a directory
  // slipped in during the hold is never recorded as a build.
  struct Case {
    const char* step;
    Steps before;
    // The other entry of the exchange, and what the test puts there while
    // the step is held.
    std::function<std::string(const Update&)> other;
    std::function<void(const std::string&, const Update&)> change;
    std::string message;
    const char* phase;
  };
  const auto staged = [](const Update& u) { return u.staged; };
  const auto backup = [](const Update& u) { return u.backup; };
  const auto copy = [](const std::string& p, const Update& u) { replace_by_copy(p, u); };
  const auto link = [](const std::string& p, const Update& u) { replace_by_link(p, u); };
  const auto gone = [](const std::string& p, const Update& u) { move_aside(p, u); };
  const Case cases[] = {
      {"swap", {}, staged, copy, "post-exchange identity mismatch; run recovery", "prepared"},
      {"swap", {}, staged, link, "post-exchange identity check failed; run recovery", "prepared"},
      {"swap",
       {},
       staged,
       gone,
       "atomic exchange failed (No such file or directory); the previous build is untouched",
       "prepared"},
      {"rollback",
       {"swap", "backup"},
       backup,
       copy,
       "post-rollback identity mismatch; run recovery",
       "backup-finalized"},
      {"rollback",
       {"swap", "backup"},
       backup,
       link,
       "post-rollback identity check failed; run recovery",
       "backup-finalized"},
      {"rollback",
       {"swap", "backup"},
       backup,
       gone,
       "rollback exchange failed (No such file or directory); the new bundle stays canonical",
       "backup-finalized"},
      {"backup", {"swap"}, staged, copy, "post-backup identity mismatch; run recovery", "swapped"},
      {"backup",
       {"swap"},
       staged,
       link,
       "post-backup identity check failed; run recovery",
       "swapped"},
      {"set-aside",
       {"swap", "backup"},
       backup,
       copy,
       "post-set-aside identity mismatch; run recovery",
       "rolled-back"},
  };
  for (const Case& c : cases) {
    Update u;
    prepare_update(u);
    run_steps(u, c.before);
    const std::string prepared = read_file(u.journal);
    write_file(u.hold + "/" + c.step, "");
    const std::string command = std::string(c.step) == "set-aside" ? "rollback" : c.step;
    Started run = start_bp({command, u.journal}, {"OV_BUNDLE_PIVOT_HOLD=" + u.hold});
    // Bounded only so that a broken build cannot hang the suite.
    for (int i = 0; i < 6000 && journal_value(u, "pending") != c.step; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(journal_value(u, "pending"), c.step);
    c.change(c.other(u), u);
    fs::remove(u.hold + "/" + c.step);
    RunResult r = finish_bp(run);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_EQ(r.out, "") << c.message;
    EXPECT_EQ(r.err, "bundle-pivot: " + c.message + "\n");
    EXPECT_EQ(read_file(u.journal),
              with_values(prepared, {{"phase", c.phase}, {"pending", c.step}}))
        << c.message;
    if (c.message.rfind("post-backup identity mismatch", 0) == 0) {
      // Recovery, which finds the previous build nowhere it may look,
      // refuses to record the stranger as the backup.
      RunResult rec = run_bp({"recover", u.journal});
      EXPECT_EQ(rec.status, 1);
      EXPECT_EQ(rec.err, expand(u,
                                "bundle-pivot: refusing recovery: backup path {backup} holds an "
                                "unexpected bundle\n"));
    }
  }
}

TEST(UpdateSteps, InjectedFailuresLeaveTheJournalAsEachStepHadGot) {
  struct Case {
    const char* step;
    // The empty default lets the swap cases below leave this field out of their designated
    // initializers.
    Steps before{};
    Env fault;
    std::string message;  // with "{journal}" and the like (see expand())
    const char* phase;
    const char* pending;
    const char* builds;  // the layout afterwards
  };
  const std::string io = "Input/output error";
  // The system's wording for this error differs between platforms, so it is asked for instead of
  // written out like the other two.
  const std::string xdev = errno_text(EXDEV);
  const std::string denied = "Permission denied";
  const Steps swapped = {"swap"};
  const Steps finalized = {"swap", "backup"};
  // Each case fails one numbered call and states how far the step had got. For swap, failing the
  // exchange leaves "PN--" with the marker set, while failing the journal rename after it leaves
  // "NP--" with the same phase and marker: the journal alone cannot tell the two apart, the inode
  // numbers can.
  const Case cases[] = {
      // swap: journal rename 1 (pending), the exchange, journal rename 2 (phase).
      // Its first open is the journal's lock file, the second the first
      // temporary journal.
      {.step = "swap",
       .fault = fault_at("open", 2, "EACCES"),
       .message = message::journal_open("{journal}.tmp", denied),
       .phase = "prepared",
       .pending = "",
       .builds = "PN--"},
      {.step = "swap",
       .fault = fault_at("exchange", 1, "EXDEV"),
       .message = message::swap_exchange(xdev),
       .phase = "prepared",
       .pending = "swap",
       .builds = "PN--"},
      {.step = "swap",
       .fault = fault_at("exchange", 1, "EACCES"),
       .message = message::swap_exchange(denied),
       .phase = "prepared",
       .pending = "swap",
       .builds = "PN--"},
      {.step = "swap",
       .fault = fault_at("rename", 2, "EIO"),
       .message = message::journal_rename(io),
       .phase = "prepared",
       .pending = "swap",
       .builds = "NP--"},
      // backup: journal rename 1, the move (rename 2) and its stamp, journal
      // rename 3.
      {.step = "backup",
       .before = swapped,
       .fault = fault_at("rename", 2, "EXDEV"),
       .message = message::backup_rename(xdev),
       .phase = "swapped",
       .pending = "backup",
       .builds = "NP--"},
      {.step = "backup",
       .before = swapped,
       .fault = fault_at("rename", 2, "EACCES"),
       .message = message::backup_rename(denied),
       .phase = "swapped",
       .pending = "backup",
       .builds = "NP--"},
      {.step = "backup",
       .before = swapped,
       .fault = fault_at("stamp", 1, "EIO"),
       .message = message::stamp("{backup}", io),
       .phase = "swapped",
       .pending = "backup",
       .builds = "N-P-"},
      {.step = "backup",
       .before = swapped,
       .fault = fault_at("rename", 3, "EIO"),
       .message = message::journal_rename(io),
       .phase = "swapped",
       .pending = "backup",
       .builds = "N-P-"},
      // rollback: journal rename 1, the exchange, journal renames 2 and 3,
      // the set-aside (rename 4) and its stamp, journal rename 5.
      {.step = "rollback",
       .before = finalized,
       .fault = fault_at("exchange", 1, "EXDEV"),
       .message = message::rollback_exchange(xdev),
       .phase = "backup-finalized",
       .pending = "rollback",
       .builds = "N-P-"},
      {.step = "rollback",
       .before = finalized,
       .fault = fault_at("rename", 2, "EIO"),
       .message = message::journal_rename(io),
       .phase = "backup-finalized",
       .pending = "rollback",
       .builds = "P-N-"},
      {.step = "rollback",
       .before = finalized,
       .fault = fault_at("rename", 3, "EIO"),
       .message = message::journal_rename(io),
       .phase = "rolled-back",
       .pending = "",
       .builds = "P-N-"},
      {.step = "rollback",
       .before = finalized,
       .fault = fault_at("rename", 4, "EXDEV"),
       .message = message::set_aside_rename(xdev),
       .phase = "rolled-back",
       .pending = "set-aside",
       .builds = "P-N-"},
      {.step = "rollback",
       .before = finalized,
       .fault = fault_at("stamp", 1, "EACCES"),
       .message = message::stamp("{leftover}", denied),
       .phase = "rolled-back",
       .pending = "set-aside",
       .builds = "P--N"},
      {.step = "rollback",
       .before = finalized,
       .fault = fault_at("rename", 5, "EIO"),
       .message = message::journal_rename(io),
       .phase = "rolled-back",
       .pending = "set-aside",
       .builds = "P--N"},
  };
  for (const Case& c : cases) {
    Update u;
    prepare_update(u);
    // Read before the earlier steps, unlike in the test above. That is enough because those steps
    // change only phase and pending, and both are replaced in the expected text.
    const std::string prepared = read_file(u.journal);
    run_steps(u, c.before);
    // The label joins the first three fault settings, so what fault_at returns must have at least
    // three entries.
    const std::string name =
        std::string(c.step) + " with " + c.fault[0] + " " + c.fault[1] + " " + c.fault[2];
    // The table is built before any update exists, so its messages carry placeholders that can be
    // filled in only now.
    const std::string message = expand(u, c.message);
    RunResult r = run_bp_faulted({c.step, u.journal}, c.fault);
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_EQ(r.out, "") << name;
    EXPECT_EQ(r.err, "bundle-pivot: " + message + "\n") << name;
    EXPECT_EQ(read_file(u.journal),
              with_values(prepared, {{"phase", c.phase}, {"pending", c.pending}}))
        << name;
    // A failed journal rename must not leave the temporary file behind, and neither may a failure
    // before or after it.
    EXPECT_FALSE(exists(u.journal + ".tmp")) << name;
    // Compared by inode number, so "P-N-" means that the previous build is back at dest and the
    // new one still waits at the backup name, with staged and leftover empty.
    EXPECT_EQ(layout(u), c.builds) << name;
  }
}

}  // namespace
