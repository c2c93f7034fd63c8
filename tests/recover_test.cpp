// recover against its decision table, through the real binary on a real
// update: every refusal with its exact message and nothing changed, the
// closed journal, each case with the phase it records and what it stamps,
// idempotence, and what a failed move, stamp or journal write leaves.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/messages.h"
#include "support/support.h"
#include "support/update.h"

namespace {

namespace fs = std::filesystem;

using Change = std::function<void(Update&)>;

// ---------------------------------------------------------------------------
// Editing the journal

Change set(const std::string& key, const std::string& value) {
  // The lambda copies key and value because the case tables pass temporaries that are gone by the
  // time the change runs. Placeholders such as {apps} are expanded only then, since the tables are
  // built before any Update exists to resolve them against.
  return [=](Update& u) { edit_journal(u, {{key, expand(u, value)}}); };
}

// Taking an entry out is a different input from set(key, ""), which leaves the key with an empty
// value. The tables use both, as in the leftover empty and leftover absent cases, which must end
// in the same message.
Change drop(const std::string& key) {
  return [=](Update& u) { edit_journal(u, {{key, kAbsent}}); };
}

// Adds a line at the end without looking for the key, so it can give the journal a second entry of
// the same name, which the first-entry-wins cases need. The text must already end in a newline, or
// the new key would run on into the last value.
Change append(const std::string& key, const std::string& value) {
  return [=](Update& u) {
    write_file(u.journal, read_file(u.journal) + key + "\t" + expand(u, value) + "\n");
  };
}

// These two entries together tell how far an update got: phase is the last step recorded, pending
// the step begun since, empty when there is none. So prepared with swap is a swap that stopped
// midway, and swapped with an empty pending is one that finished.
Change phase_pending(const std::string& phase, const std::string& pending) {
  return [=](Update& u) {
    set("phase", phase)(u);
    set("pending", pending)(u);
  };
}

Change both(Change a, Change b) {
  return [=](Update& u) {
    // The order counts when both changes work on one name: the case of a foreign bundle with a
    // wrong identifier first makes the bundle at dest, then changes the identifier there.
    a(u);
    b(u);
  };
}

// Entries under the names, put there by a setup.
Change other_bundle(std::string Update::*name) {
  // The bundle carries the expected identifier, so only its directory identity tells it from a
  // recorded build. A case that uses it therefore gets past the identifier check and reaches the
  // comparison of identities. In a layout it shows as "?", as in "P-?N".
  return [=](Update& u) {
    make_bundle(u.*name, kBundleId, "9.9");
    write_file(u.*name + "/build", "other");
  };
}

Change regular_file(std::string Update::*name) {
  return [=](Update& u) { write_file(u.*name, "not a bundle"); };
}

// The build must be one that the case's layout leaves out, since only then is it parked: with
// "-N--" that is P. The link leads to a genuine recorded build, so a check that followed links
// would accept it; the expected refusals hold only if the entry itself is examined.
Change symlink_to_parked(char build, std::string Update::*name) {
  return [=](Update& u) { fs::create_symlink(parked(u, build), u.*name); };
}

// Something is at the name although nothing can be opened through it. A check that followed the
// link would find the name empty and go on to rename a build onto it; the expected refusal
// requires the name to count as taken.
Change dangling_symlink(std::string Update::*name) {
  return [=](Update& u) { fs::create_symlink(u.dir / "nowhere", u.*name); };
}

// Each use is on a name that already holds a bundle, so what the case changes is the identifier
// found there, set against the one recorded in the journal.
Change identifier(std::string Update::*name, const std::string& id) {
  return [=](Update& u) { make_bundle(u.*name, id, "1.0"); };
}

// The bundle directory itself stays, and with it the inode number that the journal records. Only
// the identifier can no longer be read, which separates recognition by identity from recognition
// by identifier.
Change no_info(std::string Update::*name) {
  return [=](Update& u) { fs::remove(u.*name + "/Contents/Info.plist"); };
}

// ---------------------------------------------------------------------------
// Observing the disk

constexpr time_t kOldTime = 1'000'000'000;

// Sets both times of every entry in the app directory and of the parked
// builds to kOldTime, so that a stamp shows.
void age(const Update& u) {
  std::vector<std::string> paths = {parked(u, 'P'), parked(u, 'N')};
  // Entries are taken from the directory rather than from the four known names, so links and
  // foreign files that a setup put there are aged as well.
  for (const auto& e : fs::directory_iterator(u.apps)) paths.push_back(e.path());
  const struct timespec times[2] = {{kOldTime, 0}, {kOldTime, 0}};
  // The result is not checked: a build that is in the app directory is not at its parked path, and
  // the call for that path simply fails. Not following links gives a symbolic link its own old
  // time instead of changing its target.
  for (const std::string& p : paths) utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// A stamp sets access and modification time to one instant. An ordinary change inside a directory
// moves its modification time but does not set the access time to match, so equality down to the
// nanosecond tells a stamp from a side effect. The path must have been through age() first, or its
// creation time could already pass the first comparison.
bool stamped(const std::string& path) {
  const struct stat st = lstat_of(path);
  return mtime_of(st).tv_sec > kOldTime && atime_of(st).tv_sec == mtime_of(st).tv_sec &&
         atime_of(st).tv_nsec == mtime_of(st).tv_nsec;
}

// The journal, and every entry in the app directory and parked beside it with
// its type, identity and modification time: what "nothing changed" means.
std::string snapshot(const Update& u) {
  // Access times are left out, because merely reading a directory may move them. The inode number
  // shows a directory replaced by an equal copy, and the nanoseconds show a second stamp within
  // the same second.
  std::ostringstream out;
  out << "journal: " << (exists(u.journal) ? read_file(u.journal) : "<none>") << "\n";
  // A journal is replaced by way of this temporary name, so a write that was begun and then given
  // up shows here even when the journal itself is intact.
  out << "temporary journal: " << exists(u.journal + ".tmp") << "\n";
  std::vector<std::string> paths = {parked(u, 'P'), parked(u, 'N')};
  for (const auto& e : fs::directory_iterator(u.apps)) paths.push_back(e.path());
  // Directory iteration has no defined order, and two snapshots are compared as plain strings;
  // unsorted, the same disk could give two different texts.
  std::sort(paths.begin(), paths.end());
  for (const std::string& p : paths) {
    // A parked path has a line only while a build is there, so a build that moved between its
    // parking place and the app directory changes the text in two places.
    if (!exists(p)) continue;
    const struct stat st = lstat_of(p);
    out << p << " mode " << st.st_mode << " inode " << st.st_ino << " mtime " << mtime_of(st).tv_sec
        << "." << mtime_of(st).tv_nsec << " build " << build_at(p) << "\n";
  }
  return out.str();
}

// A prepared update with its builds under the names of `l`, then `setup`.
void arrange(Update& u, const std::string& l, const Change& setup) {
  // The update is prepared first, so that the journal records the true identities of the builds
  // before they are moved about. Layout letters stand for dest, staged, backup and leftover in
  // that order: P is the previous build, N the new one, "-" nothing, "?" something else. "N-P-" is
  // thus the state after a finished backup; a build that is not named, such as N in "P---", stays
  // parked.
  prepare_update(u);
  place(u, l);
  // Checked before the setup, which may turn a name into something no plain layout describes. A
  // failed assertion returns from this function only, so each caller has to test for a fatal
  // failure itself before it goes on.
  ASSERT_EQ(layout(u), l);
  if (setup) setup(u);
}

// ---------------------------------------------------------------------------
// Refusals: status 1, the exact message, nothing changed on disk or in the
// journal

struct Refusal {
  const char* what;
  const char* layout;
  // May be null, in which case the builds are placed and the journal stays as prepare wrote it.
  Change setup;
  // Written without the program's prefix and final newline, which the comparison adds.
  // Placeholders are expanded for each case, because every Update has paths of its own.
  std::string message;
};

// Every case gets a fresh Update, so nothing an earlier one left on disk can decide a later one.
void expect_refusals(const std::vector<Refusal>& cases) {
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.what);
    Update u;
    arrange(u, c.layout, c.setup);
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    // Taken after the setup, so the damage done on purpose belongs to the starting state and only
    // what recover does can make a difference.
    const std::string before = snapshot(u);
    const RunResult r = run_bp({"recover", u.journal});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The whole of standard error is compared, so a second message or a warning beside the
    // expected one fails the case too.
    EXPECT_EQ(r.err, "bundle-pivot: " + expand(u, c.message) + "\n");
    EXPECT_EQ(snapshot(u), before);
  }
}

// Several cases break two rules at once to pin down which is reported. The path policy comes
// before dest is looked at, then dest must be a directory, then the volume, then the identifier,
// and only then whether it is a recorded build. What dest holds then decides which other names are
// examined; a change of that order shows up here as a different message.
TEST(Recover, RefusesWhatTheDecisionTableCannotAccountFor) {
  const std::string id_message =
      "bundle at {%} has identifier com.example.other, expected " + kBundleId;
  // Puts a placeholder where the mark is, so id_at("dest") has {dest} in the text and expand()
  // later turns it into the path of the case at hand. The lambda refers to the local message and
  // must not outlive this function.
  auto id_at = [&](const char* name) {
    std::string m = id_message;
    return m.replace(m.find("{%}"), 3, std::string("{") + name + "}");
  };
  // The case with equal inode entries shows which is compared first. In "PN--" dest has the inode
  // in destIno; once stagedIno is given the same number, dest matches both and is taken for the
  // new build. The previous build is then expected at staged, but the directory there has another
  // inode, hence the complaint about staged and not about dest.
  expect_refusals({
      // Dest: probe, volume, identifier, classification.
      {"dest missing", "-N--", nullptr, "refusing recovery: dest {dest} is not a directory"},
      {"dest a symbolic link to the previous build", "-N--", symlink_to_parked('P', &Update::dest),
       "refusing recovery: dest {dest} is not a directory"},
      {"dest a regular file", "-N--", regular_file(&Update::dest),
       "refusing recovery: dest {dest} is not a directory"},
      // Another device number than recorded: taken back only with both
      // builds on the road, each with the recorded identifier.
      {"another volume is reported before the identifier", "PN--",
       both(set("dev", "12345678"), identifier(&Update::dest, "com.example.other")),
       "refusing recovery: dest {dest} moved to another volume"},
      {"another volume, the new build nowhere", "P---", set("dev", "12345678"),
       "refusing recovery: dest {dest} moved to another volume"},
      {"another volume, the previous build nowhere", "N---", set("dev", "sda1"),
       "refusing recovery: dest {dest} moved to another volume"},
      {"another volume, the new build at staged with another identifier", "PN--",
       both(set("dev", "12345678"), identifier(&Update::staged, "com.example.other")),
       "refusing recovery: dest {dest} moved to another volume"},
      {"another volume, the previous build at backup with another identifier", "N-P-",
       both(set("dev", "12345678"), identifier(&Update::backup, "com.example.other")),
       "refusing recovery: dest {dest} moved to another volume"},
      {"another volume, a copy of the new build at staged", "P---",
       both(set("dev", "12345678"), other_bundle(&Update::staged)),
       "refusing recovery: dest {dest} moved to another volume"},
      {"dest with another identifier", "PN--", identifier(&Update::dest, "com.example.other"),
       id_at("dest")},
      {"dest holds neither build", "-N--", other_bundle(&Update::dest),
       "refusing recovery: dest {dest} holds neither recorded bundle"},
      {"a wrong identifier comes before holds-neither", "-N--",
       both(other_bundle(&Update::dest), identifier(&Update::dest, "com.example.other")),
       id_at("dest")},
      // Dest holds the new build, nothing at backup (N1).
      {"previous build nowhere", "N---", nullptr,
       "refusing recovery: previous bundle is missing from both {staged} and {backup}"},
      {"staged a regular file", "N---", regular_file(&Update::staged),
       "refusing recovery: previous bundle is missing from both {staged} and {backup}"},
      {"staged a symbolic link to the previous build", "N---",
       symlink_to_parked('P', &Update::staged),
       "refusing recovery: previous bundle is missing from both {staged} and {backup}"},
      {"staged holds another bundle", "N---", other_bundle(&Update::staged),
       "refusing recovery: staged path {staged} holds an unexpected bundle"},
      {"previous build at staged with another identifier", "NP--",
       identifier(&Update::staged, "com.example.other"), id_at("staged")},
      {"stagedIno equal to destIno classifies dest as the new build", "PN--",
       [](Update& u) { set("stagedIno", journal_value(u, "destIno"))(u); },
       "refusing recovery: staged path {staged} holds an unexpected bundle"},
      // Dest holds the new build, something at backup (N2); staged is not looked at.
      {"backup a regular file", "NP--", regular_file(&Update::backup),
       "refusing recovery: backup path {backup} is not a directory"},
      {"backup a symbolic link to the previous build", "N---",
       symlink_to_parked('P', &Update::backup),
       "refusing recovery: backup path {backup} is not a directory"},
      {"backup a dangling symbolic link", "NP--", dangling_symlink(&Update::backup),
       "refusing recovery: backup path {backup} is not a directory"},
      {"backup holds another bundle", "NP--", other_bundle(&Update::backup),
       "refusing recovery: backup path {backup} holds an unexpected bundle"},
      // Dest holds the previous build, something at leftover (P1).
      {"leftover a regular file", "P-N-", regular_file(&Update::leftover),
       "refusing recovery: leftover path {leftover} is not a directory"},
      {"leftover a symbolic link to the new build", "P---",
       symlink_to_parked('N', &Update::leftover),
       "refusing recovery: leftover path {leftover} is not a directory"},
      {"leftover of an earlier update, nothing moved yet", "PN--", other_bundle(&Update::leftover),
       "refusing recovery: leftover path {leftover} holds an unexpected bundle"},
      {"leftover of an earlier update, rollback exchanged", "P-N-", other_bundle(&Update::leftover),
       "refusing recovery: leftover path {leftover} holds an unexpected bundle"},
      // Dest holds the previous build, nothing at leftover, something at backup (P2).
      {"backup a regular file, dest previous", "PN--", regular_file(&Update::backup),
       "refusing recovery: backup path {backup} is not a directory"},
      {"backup holds another bundle, dest previous", "PN--", other_bundle(&Update::backup),
       "refusing recovery: backup path {backup} holds an unexpected bundle"},
      {"backup holds another bundle, no leftover recorded", "PN--",
       both(set("leftover", ""), other_bundle(&Update::backup)),
       "refusing recovery: backup path {backup} holds an unexpected bundle"},
      {"new build at backup, leftover empty", "P-N-", set("leftover", ""),
       "journal {journal} has no leftover path"},
      {"new build at backup, leftover absent", "P-N-", drop("leftover"),
       "journal {journal} has no leftover path"},
      // Dest holds the previous build, nothing at leftover or backup (P3): the
      // new build must still be where prepare found it, or "prepared" would
      // rewrite history and send the updater back to a swap that cannot run.
      {"download moved away after prepare", "P---", nullptr,
       "refusing recovery: new bundle is missing from staged path {staged}"},
      {"failed build moved away after a finished rollback", "P---",
       phase_pending("failed-set-aside", ""),
       "refusing recovery: new bundle is missing from staged path {staged}"},
      {"staged holds another bundle, dest previous", "P---", other_bundle(&Update::staged),
       "refusing recovery: staged path {staged} holds an unexpected bundle"},
      {"new build at staged with another identifier", "PN--",
       identifier(&Update::staged, "com.example.other"), id_at("staged")},
      // The path policy comes before anything on disk is examined.
      {"dest with a foreign name", "PN--", set("dest", "{apps}/Other.app"),
       "refusing dest path Other.app: not this updater's dest name"},
      {"staged with a foreign name", "PN--", set("staged", "{apps}/Other.app"),
       "refusing staged path Other.app: not this updater's staged name"},
      {"backup with a foreign name", "PN--", set("backup", "{apps}/.Orvanta-next-x.app"),
       "refusing backup path .Orvanta-next-x.app: not this updater's backup name"},
      {"leftover with a foreign name, dest missing", "-N--",
       set("leftover", "{apps}/.Orvanta-previous-x.app"),
       "refusing leftover path .Orvanta-previous-x.app: not this updater's leftover name"},
      {"leftover outside the app directory, dest holding the new build", "N-P-",
       set("leftover", "{dir}/.Orvanta-next-failed-1.0.app"),
       "refusing leftover path {dir}/.Orvanta-next-failed-1.0.app: outside the app directory "
       "{apps}"},
      {"leftover not absolute", "PN--", set("leftover", ".Orvanta-next-failed-1.0.app"),
       "refusing leftover path: not absolute"},
      // The journal itself.
      {"no journal", "PN--", [](Update& u) { fs::remove(u.journal); },
       "cannot read journal {journal}: No such file or directory"},
  });
}

TEST(Recover, EachRequiredKeyAbsentMakesTheJournalIncomplete) {
  std::vector<Refusal> cases;
  // The entries leftover, phase and pending are missing from this list on purpose: a journal
  // without them is still accepted, and a lack of leftover is an error only when the failed build
  // has to be moved there.
  for (const char* key :
       {"dest", "staged", "backup", "parent", "bundleId", "dev", "destIno", "stagedIno"}) {
    // With the journal whole, "N-P-" is recovered without complaint, so the absent key alone
    // accounts for the refusal. The key also serves as the label of its case.
    cases.push_back({key, "N-P-", drop(key), "journal {journal} is incomplete"});
  }
  // Checked before the path policy and before the disk.
  cases.push_back({"stagedIno absent, dest missing, leftover refused", "----",
                   both(drop("stagedIno"), set("leftover", "relative")),
                   "journal {journal} is incomplete"});
  // The last case has three things wrong at once, a missing key, a relative leftover and no dest.
  // Only the first may be reported, which fixes the order of the checks.
  expect_refusals(cases);
}

// ---------------------------------------------------------------------------
// The closed journal: reported, nothing read beyond the first phase entry,
// nothing written

TEST(Recover, AClosedJournalIsOnlyReported) {
  // Most of these states would be refused or acted on if the journal were open: dest is missing,
  // required keys are gone, or leftover breaks the path policy. Success therefore shows that the
  // phase is looked at before any of that.
  struct Closed {
    const char* what;
    const char* layout;
    Change setup;
    // The word expected in parentheses in the report. It is that of the first phase entry even
    // where a later one says something else.
    const char* phase;
  } cases[] = {
      {"committed after a backup", "N-P-", set("phase", "committed"), "committed"},
      {"abandoned before the swap", "PN--", set("phase", "abandoned"), "abandoned"},
      {"committed with a pending marker and dest missing", "----",
       phase_pending("committed", "rollback"), "committed"},
      {"committed, every key but schema and phase absent, dest missing", "----",
       [](Update& u) { write_file(u.journal, "schema\t1\nphase\tcommitted\n"); }, "committed"},
      {"only the first phase entry counts", "PN--",
       both(set("phase", "abandoned"), append("phase", "prepared")), "abandoned"},
      {"a leftover refused by the path policy is not looked at", "N-P-",
       both(set("phase", "committed"), set("leftover", "relative")), "committed"},
  };
  for (const Closed& c : cases) {
    SCOPED_TRACE(c.what);
    Update u;
    arrange(u, c.layout, c.setup);
    ASSERT_FALSE(HasFatalFailure());
    const std::string before = snapshot(u);
    const RunResult r = run_bp({"recover", u.journal});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string("recovered: journal is closed (") + c.phase + ")\n");
    EXPECT_EQ(r.err, "");
    // A closed journal keeps its pending marker as well: the case with rollback pending must come
    // out with that entry still in place, where an open journal would have it emptied.
    EXPECT_EQ(snapshot(u), before);
  }
}

// ---------------------------------------------------------------------------
// The cases: line, recorded phase, where the builds end up, what is stamped,
// and a second run that moves and stamps nothing and writes the same journal

const std::string kN1 = "recovered: previous bundle moved to {backup}";
// The line of a second run follows from where the first one left the builds. After kN1 the
// previous build is at backup, so the next run reports kN2; after kP2 the failed build is at
// leftover, so the next run reports kP1. The other three move nothing and repeat themselves.
const std::string kN2 = "recovered: backup already finalized";
const std::string kP1 = "recovered: rollback already set the failed candidate aside";
const std::string kP2 = "recovered: failed candidate set aside at {leftover}";
const std::string kP3 = "recovered: exchange never happened; previous build is canonical";

struct Outcome {
  // The table names its fields, and such initializers must keep the order of declaration, so
  // moving a field here means reordering every entry below.
  const char* what;
  const char* layout;
  Change setup{};
  std::string line;
  const char* phase;    // recorded
  // Differs from the starting layout only in the two cases that move a build: "NP--" becomes
  // "N-P-" and "P-N-" becomes "P--N".
  const char* after;    // layout afterwards
  // Compared as text with the names in the checking loop, so a misspelt name would match neither
  // and ask for no stamp at all.
  const char* stamped;  // "backup", "leftover" or ""
  std::string again;    // line of a second run
};

// The disk decides the case, and the journal decides only whether backup is stamped again. That is
// left out when the first phase is exactly backup-finalized and pending is empty or absent; an
// empty phase, a trailing space or a pending rollback all bring the stamp back. Inode entries are
// read up to the first character that is no digit, so 4711abc still identifies directory 4711.
TEST(Recover, EachCaseRecordsThePhaseTheDiskShowsAndIsIdempotent) {
  const Outcome cases[] = {
      // N1: dest holds the new build, the previous one still at staged.
      {.what = "swap finished",
       .layout = "NP--",
       .setup = phase_pending("swapped", ""),
       .line = kN1,
       .phase = "backup-finalized",
       .after = "N-P-",
       .stamped = "backup",
       .again = kN2},
      {.what = "swap stopped after its exchange",
       .layout = "NP--",
       .setup = phase_pending("prepared", "swap"),
       .line = kN1,
       .phase = "backup-finalized",
       .after = "N-P-",
       .stamped = "backup",
       .again = kN2},
      {.what = "backup stopped before its rename",
       .layout = "NP--",
       .setup = phase_pending("swapped", "backup"),
       .line = kN1,
       .phase = "backup-finalized",
       .after = "N-P-",
       .stamped = "backup",
       .again = kN2},
      {.what = "N1 without a leftover recorded",
       .layout = "NP--",
       .setup = drop("leftover"),
       .line = kN1,
       .phase = "backup-finalized",
       .after = "N-P-",
       .stamped = "backup",
       .again = kN2},
      // N2: the stamp is left out only after a finished backup step.
      {.what = "backup finished",
       .layout = "N-P-",
       .setup = phase_pending("backup-finalized", ""),
       .line = kN2,
       .phase = "backup-finalized",
       .after = "N-P-",
       .stamped = "",
       .again = kN2},
      {.what = "backup finished, pending absent",
       .layout = "N-P-",
       .setup = both(set("phase", "backup-finalized"), drop("pending")),
       .line = kN2,
       .phase = "backup-finalized",
       .after = "N-P-",
       .stamped = "",
       .again = kN2},
      {.what = "rollback stopped before its exchange",
       .layout = "N-P-",
       .setup = phase_pending("backup-finalized", "rollback"),
       .line = kN2,
       .phase = "backup-finalized",
       .after = "N-P-",
       .stamped = "backup",
       .again = kN2},
      {.what = "backup stopped after its rename",
       .layout = "N-P-",
       .setup = phase_pending("swapped", "backup"),
       .line = kN2,
       .phase = "backup-finalized",
       .after = "N-P-",
       .stamped = "backup",
       .again = kN2},
      {.what = "phase swapped, nothing pending",
       .layout = "N-P-",
       .setup = phase_pending("swapped", ""),
       .line = kN2,
       .phase = "backup-finalized",
       .after = "N-P-",
       .stamped = "backup",
       .again = kN2},
      {.what = "phase empty",
       .layout = "N-P-",
       .setup = phase_pending("", ""),
       .line = kN2,
       .phase = "backup-finalized",
       .after = "N-P-",
       .stamped = "backup",
       .again = kN2},
      {.what = "phase with a trailing space",
       .layout = "N-P-",
       .setup = phase_pending("backup-finalized ", ""),
       .line = kN2,
       .phase = "backup-finalized",
       .after = "N-P-",
       .stamped = "backup",
       .again = kN2},
      {.what = "no phase entry: stamped, phase appended last",
       .layout = "N-P-",
       .setup = drop("phase"),
       .line = kN2,
       .phase = "backup-finalized",
       .after = "N-P-",
       .stamped = "backup",
       .again = kN2},
      {.what = "a later committed phase entry does not close the journal",
       .layout = "N-P-",
       .setup = both(phase_pending("backup-finalized", ""), append("phase", "committed")),
       .line = kN2,
       .phase = "backup-finalized",
       .after = "N-P-",
       .stamped = "",
       .again = kN2},
      {.what = "N2 with the leftover empty",
       .layout = "N-P-",
       .setup = set("leftover", ""),
       .line = kN2,
       .phase = "backup-finalized",
       .after = "N-P-",
       .stamped = "backup",
       .again = kN2},
      // P1: the failed build already at leftover; not stamped, backup not examined.
      {.what = "set-aside stopped after its rename",
       .layout = "P--N",
       .setup = phase_pending("rolled-back", "set-aside"),
       .line = kP1,
       .phase = "failed-set-aside",
       .after = "P--N",
       .stamped = "",
       .again = kP1},
      {.what = "rollback finished",
       .layout = "P--N",
       .setup = phase_pending("failed-set-aside", ""),
       .line = kP1,
       .phase = "failed-set-aside",
       .after = "P--N",
       .stamped = "",
       .again = kP1},
      {.what = "another bundle at backup is not examined",
       .layout = "P--N",
       .setup = other_bundle(&Update::backup),
       .line = kP1,
       .phase = "failed-set-aside",
       .after = "P-?N",
       .stamped = "",
       .again = kP1},
      // P2: the failed build still at backup.
      {.what = "rollback stopped after its exchange",
       .layout = "P-N-",
       .setup = phase_pending("backup-finalized", "rollback"),
       .line = kP2,
       .phase = "failed-set-aside",
       .after = "P--N",
       .stamped = "leftover",
       .again = kP1},
      {.what = "rollback stopped before set-aside",
       .layout = "P-N-",
       .setup = phase_pending("rolled-back", ""),
       .line = kP2,
       .phase = "failed-set-aside",
       .after = "P--N",
       .stamped = "leftover",
       .again = kP1},
      {.what = "set-aside stopped before its rename",
       .layout = "P-N-",
       .setup = phase_pending("rolled-back", "set-aside"),
       .line = kP2,
       .phase = "failed-set-aside",
       .after = "P--N",
       .stamped = "leftover",
       .again = kP1},
      // P3: nothing moved.
      {.what = "swap stopped before its exchange",
       .layout = "PN--",
       .setup = phase_pending("prepared", "swap"),
       .line = kP3,
       .phase = "prepared",
       .after = "PN--",
       .stamped = "",
       .again = kP3},
      {.what = "phase committed in another case",
       .layout = "PN--",
       .setup = set("phase", "Committed"),
       .line = kP3,
       .phase = "prepared",
       .after = "PN--",
       .stamped = "",
       .again = kP3},
      {.what = "no phase and no pending entry: both appended",
       .layout = "PN--",
       .setup = both(drop("phase"), drop("pending")),
       .line = kP3,
       .phase = "prepared",
       .after = "PN--",
       .stamped = "",
       .again = kP3},
      {.what = "leftover empty: a file at its usual name is not examined",
       .layout = "PN--",
       .setup = both(set("leftover", ""), regular_file(&Update::leftover)),
       .line = kP3,
       .phase = "prepared",
       .after = "PN-?",
       .stamped = "",
       .again = kP3},
      // Recover installs no build: one whose Info dictionary cannot be read
      // (a damaged new build, the reason to roll back) is known by its
      // identity alone and never stops the way on.
      {.what = "the new build damaged, swap finished",
       .layout = "NP--",
       .setup = both(phase_pending("swapped", ""), no_info(&Update::dest)),
       .line = kN1,
       .phase = "backup-finalized",
       .after = "N-P-",
       .stamped = "backup",
       .again = kN2},
      {.what = "the previous build damaged at staged, swap finished",
       .layout = "NP--",
       .setup = both(phase_pending("swapped", ""), no_info(&Update::staged)),
       .line = kN1,
       .phase = "backup-finalized",
       .after = "N-P-",
       .stamped = "backup",
       .again = kN2},
      {.what = "the failed build damaged, rollback stopped after its exchange",
       .layout = "P-N-",
       .setup = both(phase_pending("backup-finalized", "rollback"), no_info(&Update::backup)),
       .line = kP2,
       .phase = "failed-set-aside",
       .after = "P--N",
       .stamped = "leftover",
       .again = kP1},
      {.what = "the download damaged, swap stopped before its exchange",
       .layout = "PN--",
       .setup = both(phase_pending("prepared", "swap"), no_info(&Update::staged)),
       .line = kP3,
       .phase = "prepared",
       .after = "PN--",
       .stamped = "",
       .again = kP3},
      {.what = "destIno with trailing text reads as its digits",
       .layout = "PN--",
       .setup = [](Update& u) { set("destIno", journal_value(u, "destIno") + "abc")(u); },
       .line = kP3,
       .phase = "prepared",
       .after = "PN--",
       .stamped = "",
       .again = kP3},
  };
  for (const Outcome& c : cases) {
    SCOPED_TRACE(c.what);
    Update u;
    arrange(u, c.layout, c.setup);
    ASSERT_FALSE(HasFatalFailure());
    // Must follow the setup, whose own files and directories would otherwise carry the present
    // time and look freshly stamped.
    age(u);
    // Worked out before the run, which replaces the journal. Everything but the two entries has to
    // survive unchanged, unknown and duplicate entries included. Phase is set before pending, so
    // when both are missing they are expected at the end in that order.
    const std::string expected_journal =
        with_value(with_value(read_file(u.journal), "phase", c.phase), "pending", "");

    const RunResult r = run_bp({"recover", u.journal});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expand(u, c.line) + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(u.journal), expected_journal);
    EXPECT_EQ(layout(u), c.after);
    // Both names are checked in every case, so a stamp on the wrong one is noticed. After "P-N-",
    // for example, leftover must be stamped while backup is empty and is skipped.
    for (const auto& [name, path] :
         {std::pair<std::string, std::string>{"backup", u.backup}, {"leftover", u.leftover}}) {
      if (name == c.stamped) {
        EXPECT_TRUE(stamped(path)) << name << " not stamped";
      } else if (exists(path)) {
        // A rename leaves the modification time of the moved directory alone, so a build or
        // foreign bundle that was not stamped must still have the old time, wherever it lies now.
        EXPECT_EQ(mtime_of(lstat_of(path)).tv_sec, kOldTime) << name << " stamped";
      }
    }
    EXPECT_EQ(mtime_of(lstat_of(u.dest)).tv_sec, kOldTime) << "dest stamped";

    // Taken after the first run, so it holds the new stamp to the nanosecond. The second run finds
    // the finished phase with nothing pending, which is the one state where backup is not stamped
    // again, and so the texts can be equal.
    const std::string after_first = snapshot(u);
    const RunResult again = run_bp({"recover", u.journal});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, expand(u, c.again) + "\n");
    EXPECT_EQ(snapshot(u), after_first) << "the second run moved, stamped or wrote something";
  }
}

// A device number other than the recorded one, as a volume mounted again
// after a restart gets: with both builds under names of the road, by their
// recorded identities and with the recorded identifier, recovery records the
// number the volume has now, in the same write as the phase, and takes the
// case that the disk shows.
TEST(Recover, AnotherDeviceNumberIsTakenBackWhenBothBuildsAreOnTheRoad) {
  const struct {
    const char* layout;
    // Text rather than a number, because the journal may hold anything here: a word or a negative
    // value is treated like any other number that is not the volume's.
    const char* dev;
    std::string line;
    const char* phase;
    const char* after;
  } cases[] = {
      {"PN--", "12345678", kP3, "prepared", "PN--"},
      {"PN--", "sda1", kP3, "prepared", "PN--"},
      {"NP--", "-7", kN1, "backup-finalized", "N-P-"},
      {"N-P-", "12345678", kN2, "backup-finalized", "N-P-"},
      {"P-N-", "12345678", kP2, "failed-set-aside", "P--N"},
      {"P--N", "12345678", kP1, "failed-set-aside", "P--N"},
  };
  // Each place where the two builds can lie on the road is covered, so taking back the device
  // number is tried together with all five outcomes.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.layout) + " dev " + c.dev);
    Update u;
    arrange(u, c.layout, nullptr);
    ASSERT_FALSE(HasFatalFailure());
    // The recorded number is the volume's: prepare wrote it.
    const std::string journal = read_file(u.journal);
    set("dev", c.dev)(u);

    const RunResult r = run_bp({"recover", u.journal});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expand(u, c.line) + "\n");
    // The expected text comes from the journal as it was before dev was overwritten. It matches
    // only if recover put the volume's true number back along with the new phase; a run that
    // changed the phase alone would leave the false number and fail.
    EXPECT_EQ(read_file(u.journal),
              with_value(with_value(journal, "phase", c.phase), "pending", ""));
    EXPECT_EQ(layout(u), c.after);
  }
}

// ---------------------------------------------------------------------------
// A failed rename, stamp or journal write: what it leaves, and the next run

TEST(Recover, AFailedMoveStampOrWriteIsCompletedByTheNextRun) {
  struct Faulted {
    const char* what;
    const char* layout;
    // Left out of an entry, this is an empty function, which arrange() skips; the journal then
    // still has the phase that prepare recorded.
    Change setup{};
    // Names the kind of operation that fails, and the fault hits the first one of that kind. In
    // "NP--" the first rename is the move of the build to backup, while in "PN--" no build moves,
    // so the first rename is that of the journal. The same class therefore leads to different
    // messages.
    const char* classes;
    const char* action;
    std::string message;
    const char* after;  // layout after the failed run; the journal is unchanged
    // Follows from the layout that the failed run left and not from the step that failed: once the
    // build has reached backup, a failed stamp and a failed write both continue with kN2.
    std::string next;   // line of the next run
  } cases[] = {
      {.what = "N1 rename",
       .layout = "NP--",
       .classes = "rename",
       .action = "EXDEV",
       .message = "recovery backup rename failed: " + errno_text(EXDEV),
       .after = "NP--",
       .next = kN1},
      {.what = "N1 stamp",
       .layout = "NP--",
       .classes = "stamp",
       .action = "EIO",
       .message = message::stamp("{backup}", "Input/output error"),
       .after = "N-P-",
       .next = kN2},
      {.what = "N1 journal write",
       .layout = "NP--",
       .classes = "write",
       .action = "ENOSPC",
       .message = message::journal_write("No space left on device"),
       .after = "N-P-",
       .next = kN2},
      {.what = "N2 stamp",
       .layout = "N-P-",
       .setup = phase_pending("swapped", "backup"),
       .classes = "stamp",
       .action = "EIO",
       .message = message::stamp("{backup}", "Input/output error"),
       .after = "N-P-",
       .next = kN2},
      {.what = "P2 rename",
       .layout = "P-N-",
       .classes = "rename",
       .action = "EACCES",
       .message = "recovery set-aside rename failed: Permission denied",
       .after = "P-N-",
       .next = kP2},
      {.what = "P2 stamp",
       .layout = "P-N-",
       .classes = "stamp",
       .action = "EIO",
       .message = message::stamp("{leftover}", "Input/output error"),
       .after = "P--N",
       .next = kP1},
      {.what = "P3 journal rename",
       .layout = "PN--",
       .setup = phase_pending("prepared", "swap"),
       .classes = "rename",
       .action = "EIO",
       .message = message::journal_rename("Input/output error"),
       .after = "PN--",
       .next = kP3},
  };
  for (const Faulted& c : cases) {
    SCOPED_TRACE(c.what);
    Update u;
    arrange(u, c.layout, c.setup);
    ASSERT_FALSE(HasFatalFailure());
    const std::string journal = read_file(u.journal);
    const RunResult r = run_bp_faulted({"recover", u.journal}, fault_at(c.classes, 1, c.action));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "bundle-pivot: " + expand(u, c.message) + "\n");
    EXPECT_EQ(layout(u), c.after);
    // The journal is written last, after the move and the stamp, so a failure at any point leaves
    // the old phase. It never claims a step that did not finish, and for backup that old phase
    // makes the next run stamp again.
    EXPECT_EQ(read_file(u.journal), journal);
    EXPECT_FALSE(exists(u.journal + ".tmp"));

    // Run without a fault and without any repair in between: what the failed run left must be
    // enough to go on from.
    const RunResult next = run_bp({"recover", u.journal});
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(next.out, expand(u, c.next) + "\n");
  }
}

TEST(Recover, ADirectorySwappedInBeforeItsRenameIsNeverRecordedAsABuild) {
  // Recover's checks come before its rename; what lies at the source when
  // the rename runs is what moves.  The moved directory is checked before it
  // is stamped or recorded, as after the steps' own renames.
  struct Held {
    const char* what;
    const char* layout;
    // The name that recover renames from, and below it the one it renames to. They are members
    // rather than paths because each case has its own Update.
    std::string Update::*source;
    std::string Update::*target;
    std::string message;
  } cases[] = {
      {"N1: a copy of the previous build at staged", "NP--", &Update::staged, &Update::backup,
       "post-recovery backup identity mismatch; run recovery"},
      {"P2: a copy of the new build at backup", "P-N-", &Update::backup, &Update::leftover,
       "post-recovery set-aside identity mismatch; run recovery"},
  };
  for (const Held& c : cases) {
    SCOPED_TRACE(c.what);
    Update u;
    arrange(u, c.layout, nullptr);
    ASSERT_FALSE(HasFatalFailure());
    // Gives every entry an old time, so that a stamp on the wrong directory would show; the copy
    // made later is set back separately.
    age(u);
    const std::string journal = read_file(u.journal);
    const Started run = start_bp({"recover", u.journal}, fault_at("rename", 1, "stop"), true);
    // The process has to be at its rename before the directories are exchanged. Without this wait
    // the copy could be in place before recover's own checks, which would refuse it there, and the
    // check after the rename would go untested.
    ASSERT_TRUE(wait_until_stopped(run.pid));
    // The build goes aside; a copy of it, another directory, takes its name.
    const std::string source = u.*c.source;
    // The build is moved aside rather than deleted: as long as it exists its inode number is
    // taken, so the copy must get a different one. Its new place is outside the app directory,
    // where it does not disturb the names being recovered.
    fs::rename(source, u.dir / "aside");
    fs::copy(u.dir / "aside", source, fs::copy_options::recursive);
    // The copy was made just now, after the entries were aged, so without the old time set here it
    // could not be told from a stamped directory.
    utimensat(AT_FDCWD, source.c_str(),
              std::array<struct timespec, 2>{{{kOldTime, 0}, {kOldTime, 0}}}.data(), 0);
    // Remembered by inode, because the path is about to change when the stopped process goes on.
    const ino_t copy = lstat_of(source).st_ino;
    kill(run.pid, SIGCONT);
    const RunResult r = finish_bp(run);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "bundle-pivot: " + c.message + "\n");
    EXPECT_EQ(read_file(u.journal), journal);
    // The rename itself went through and is not undone: the copy stays at the target, and the
    // untouched journal above shows that it was not recorded as a build.
    EXPECT_EQ(lstat_of(u.*c.target).st_ino, copy) << "the copy was not what moved";
    EXPECT_EQ(mtime_of(lstat_of(u.*c.target)).tv_sec, kOldTime)
        << "the foreign directory was stamped";
  }
}

// Recording a phase that the journal lacks needs one more entry than the full table has room for.
// The lack of room comes to light only when the journal is to be written, after the build has
// moved, and since that move frees no entry the next run ends the same way.
TEST(Recover, AFullJournalWithoutPhaseFailsAfterTheMoveAndEveryTimeAfter) {
  Update u;
  arrange(u, "NP--", drop("phase"));
  ASSERT_FALSE(HasFatalFailure());
  // Fill the table to its 32 entries (prepare wrote 15, and two more where
  // the file system records birth times; one is gone).
  const std::string prepared = read_file(u.journal);
  // Each entry is one line, so the count of newlines is the count of entries. With 15 entries
  // written and phase dropped, the loop starts at 14 and adds note14 to note31, which is 18 more
  // and makes 32. The number in the name keeps the keys distinct.
  for (auto i = std::count(prepared.begin(), prepared.end(), '\n'); i < 32; ++i) {
    append("note" + std::to_string(i), "x")(u);
  }
  const std::string journal = read_file(u.journal);
  // The two runs start from different layouts: the first finds "NP--" and moves the previous build
  // to backup, the second already finds it there. Both must give the same message and leave the
  // same layout and journal.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    const RunResult r = run_bp({"recover", u.journal});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "bundle-pivot: journal has too many entries\n");
    EXPECT_EQ(layout(u), "N-P-");
    EXPECT_EQ(read_file(u.journal), journal);
  }
}

}  // namespace
