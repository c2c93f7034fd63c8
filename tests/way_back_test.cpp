// The way back when the new build is bad, and moves that stay in the app
// directory that was checked, through the real binary on real updates.
//
// A step checks the build it installs and needs nothing from a build it sets
// aside or leaves where it is: a new build whose Info dictionary is damaged
// (the very reason to roll back) is rolled back by the steps and by recover
// alike, and status names each step that then runs.  The build swap installs
// must still be the one prepare recorded.  Every probe, move and stamp
// happens inside the app directory the run opened, whatever a symbolic link
// on a recorded path leads to once the run has begun.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/support.h"
#include "support/update.h"

namespace fs = std::filesystem;

namespace {

std::string info_plist(const std::string& bundle) { return bundle + "/Contents/Info.plist"; }

// Ways a new build can be damaged inside: its Info.plist cut short by a
// failed write, gone, or not a property list at all.
struct Damage {
  const char* what;
  void (*apply)(const std::string& bundle);
};
const Damage kDamages[] = {
    {"truncated Info.plist",
     [](const std::string& b) {
       const std::string text = read_file(info_plist(b));
       write_file(info_plist(b), text.substr(0, text.size() / 2));
     }},
    {"missing Info.plist", [](const std::string& b) { fs::remove(info_plist(b)); }},
    {"unparsable Info.plist",
     [](const std::string& b) { write_file(info_plist(b), "\x01garbage"); }},
};

// The field `name` of a status line.
std::string field(const std::string& line, const std::string& name) {
  const std::size_t at = line.find(" " + name + "=");
  if (at == std::string::npos) return "<none>";
  const std::size_t start = at + name.size() + 2;
  return line.substr(start, line.find_first_of(" \n", start) - start);
}

void expect_next(const Update& u, const std::string& next, const std::string& where) {
  const RunResult r = run_bp({"status", u.journal});
  EXPECT_EQ(r.status, 0) << where << ": " << r.err;
  EXPECT_EQ(field(r.out, "next"), next) << where << ": " << r.out;
}

void expect_runs(const Update& u, const std::string& step, const std::string& where) {
  const RunResult r = run_bp({step, u.journal});
  EXPECT_EQ(r.status, 0) << where << ", " << step << ": " << r.err;
}

// Runs `step` held at its hold file `hold`, and kills it there: the journal
// shows `pending` and the step's move before it has been made.
void kill_at_hold(const Update& u, const std::string& step, const std::string& hold,
                  const std::string& phase, const std::string& pending) {
  write_file(u.hold + "/" + hold, "");
  const Started run = start_bp({step, u.journal}, {"OV_BUNDLE_PIVOT_HOLD=" + u.hold});
  EXPECT_TRUE(wait_for_journal(u, phase, pending)) << step;
  kill(run.pid, SIGKILL);
  finish_bp(run);
  fs::remove(u.hold + "/" + hold);
}

TEST(WayBack, ADamagedNewBuildIsRolledBackByTheStepsAndByRecover) {
  struct Road {
    const char* what;
    std::vector<std::string> before;  // steps run before the damage
    void (*back)(const Update& u);    // from the damage to the failed build set aside
  } roads[] = {
      {"after backup, by rollback",
       {"swap", "backup"},
       [](const Update& u) {
         expect_next(u, "commit-or-rollback", "damaged after backup");
         expect_runs(u, "rollback", "damaged after backup");
       }},
      {"after swap, by backup and rollback",
       {"swap"},
       [](const Update& u) {
         expect_next(u, "backup", "damaged after swap");
         expect_runs(u, "backup", "damaged after swap");
         expect_next(u, "commit-or-rollback", "damaged after swap");
         expect_runs(u, "rollback", "damaged after swap");
       }},
      {"after backup, by a rollback killed after its exchange and recover",
       {"swap", "backup"},
       [](const Update& u) {
         kill_at_hold(u, "rollback", "set-aside", "rolled-back", "set-aside");
         EXPECT_EQ(layout(u), "P-N-");
         expect_next(u, "recover", "rollback killed");
         expect_runs(u, "recover", "rollback killed");
       }},
      {"after swap, by a backup killed before its rename, recover and rollback",
       {"swap"},
       [](const Update& u) {
         kill_at_hold(u, "backup", "backup", "swapped", "backup");
         expect_next(u, "recover", "backup killed");
         expect_runs(u, "recover", "backup killed");
         expect_next(u, "commit-or-rollback", "backup recovered");
         expect_runs(u, "rollback", "backup recovered");
       }},
  };
  for (const Road& road : roads) {
    for (const Damage& damage : kDamages) {
      const std::string where = std::string(road.what) + ", " + damage.what;
      SCOPED_TRACE(where);
      Update u;
      prepare_update(u);
      run_steps(u, road.before);
      ASSERT_FALSE(HasFatalFailure());
      damage.apply(u.dest);  // the new build, installed

      road.back(u);
      EXPECT_EQ(layout(u), "P--N");
      EXPECT_EQ(journal_value(u, "phase"), "failed-set-aside");
      expect_next(u, "abandon", where);
      expect_runs(u, "abandon", where);
      EXPECT_EQ(journal_value(u, "phase"), "abandoned");
      EXPECT_EQ(build_at(u.dest), "previous");
      EXPECT_EQ(build_at(u.leftover), "new");
    }
  }
}

// What a build says of itself still refuses where it names another edition,
// and the build a step installs must say it: rollback refuses a previous
// build that can no longer be read, and status tells that only commit is
// left.
TEST(WayBack, TheBuildAStepInstallsIsStillChecked) {
  Update u;
  prepare_update(u);
  run_steps(u, {"swap", "backup"});
  fs::remove(info_plist(u.backup));
  const RunResult r = run_bp({"rollback", u.journal});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "bundle-pivot: cannot read bundle identity at " + u.backup + "\n");
  EXPECT_EQ(layout(u), "N-P-");
  const RunResult s = run_bp({"status", u.journal});
  EXPECT_EQ(field(s.out, "next"), "commit") << s.out;
  EXPECT_EQ(field(s.out, "rollback"), "refused") << s.out;

  Update v;
  prepare_update(v);
  run_steps(v, {"swap", "backup"});
  make_bundle(v.dest, "com.example.other", "2.0");
  const RunResult w = run_bp({"rollback", v.journal});
  EXPECT_EQ(w.status, 1);
  EXPECT_EQ(w.err, "bundle-pivot: bundle at " + v.dest +
                       " has identifier com.example.other, expected " + kBundleId + "\n");
  EXPECT_EQ(layout(v), "N-P-");
}

// A download rewritten after prepare (a second download into the same
// name, a half-extracted archive) is not installed: swap refuses it with
// nothing written or moved, status says to give the update up, and abandon
// closes it with the previous build in place.
TEST(WayBack, SwapInstallsOnlyTheBuildPrepareRecorded) {
  const struct {
    const char* what;
    void (*change)(const Update& u);
    std::string message;
  } cases[] = {
      {"another version", [](const Update& u) { make_bundle(u.staged, kBundleId, "2.1"); },
       "refusing swap: staged bundle {staged} is version 2.1, prepared as 2.0"},
      {"another edition",
       [](const Update& u) { make_bundle(u.staged, "com.example.other", "2.0"); },
       "bundle at {staged} has identifier com.example.other, expected " + kBundleId},
      {"half extracted", [](const Update& u) { fs::remove(info_plist(u.staged)); },
       "cannot read bundle identity at {staged}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Update u;
    prepare_update(u);
    c.change(u);
    const std::string journal = read_file(u.journal);
    const RunResult r = run_bp({"swap", u.journal});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "bundle-pivot: " + expand(u, c.message) + "\n");
    EXPECT_EQ(read_file(u.journal), journal);
    EXPECT_EQ(layout(u), "PN--");
    expect_next(u, "abandon", c.what);
    expect_runs(u, "abandon", c.what);
    EXPECT_EQ(layout(u), "PN--");
  }
}

// ---------------------------------------------------------------------------
// Every move stays in the app directory that was checked

// An update whose paths reach the app directory through a symbolic link
// "link" beside it, as an updater may pass them.
struct LinkedUpdate {
  Update u;
  std::string link;   // dir/link -> dir/Applications
  std::string decoy;  // dir/decoy: where the link is turned during a step
};

void prepare_through_link(LinkedUpdate& l, const std::string& which) {
  make_update(l.u);
  l.link = l.u.dir / "link";
  l.decoy = l.u.dir / "decoy";
  fs::create_directory_symlink(l.u.apps, l.link);
  fs::create_directory(l.decoy);
  const auto through = [&](const std::string& path) {
    return which.find(fs::path(path).filename().string()) != std::string::npos || which == "all"
               ? l.link + "/" + fs::path(path).filename().string()
               : path;
  };
  const RunResult r = run_bp({"prepare", l.u.journal, "--dest", through(l.u.dest), "--staged",
                              through(l.u.staged), "--backup", through(l.u.backup)});
  ASSERT_EQ(r.status, 0) << r.err;
}

// Turns the link to the decoy directory in one rename, as an attacker or a
// confused tool would while a step waits.
void turn_link_to_decoy(const LinkedUpdate& l) {
  const std::string fresh = l.link + ".new";
  fs::create_directory_symlink(l.decoy, fresh);
  fs::rename(fresh, l.link);
}

TEST(WayBack, AStepMovesBuildsOnlyInTheDirectoryItChecked) {
  const struct {
    const char* what;
    const char* through;  // which recorded paths go through the link
    std::vector<std::string> before;
    const char* step;
    const char* hold;
    const char* held_phase;  // the journal's phase while the step is held
    const char* after;       // the layout once the step has run
  } cases[] = {
      {"swap, every path through the link", "all", {}, "swap", "swap", "prepared", "NP--"},
      {"backup, the backup path through the link",
       ".Orvanta-previous-1.0.app",
       {"swap"},
       "backup",
       "backup",
       "swapped",
       "N-P-"},
      {"rollback, every path through the link",
       "all",
       {"swap", "backup"},
       "rollback",
       "set-aside",
       "rolled-back",
       "P--N"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LinkedUpdate l;
    prepare_through_link(l, c.through);
    ASSERT_FALSE(HasFatalFailure());
    run_steps(l.u, c.before);
    write_file(l.u.hold + "/" + c.hold, "");
    const Started run = start_bp({c.step, l.u.journal}, {"OV_BUNDLE_PIVOT_HOLD=" + l.u.hold});
    ASSERT_TRUE(wait_for_journal(l.u, c.held_phase, c.hold));
    turn_link_to_decoy(l);
    fs::remove(l.u.hold + "/" + c.hold);
    const RunResult r = finish_bp(run);
    EXPECT_EQ(r.status, 0) << r.err;
    // The builds were moved in the app directory, and nothing reached the
    // directory the link leads to now.
    EXPECT_EQ(layout(l.u), c.after);
    EXPECT_TRUE(fs::is_empty(l.decoy));
  }
}

TEST(WayBack, ARecordedPathNoLongerLeadingToTheAppDirectoryIsRefusedBeforeAnythingMoves) {
  LinkedUpdate l;
  prepare_through_link(l, ".Orvanta-previous-1.0.app");
  ASSERT_FALSE(HasFatalFailure());
  run_steps(l.u, {"swap"});
  turn_link_to_decoy(l);
  const std::string journal = read_file(l.u.journal);
  for (const char* step : {"backup", "recover"}) {
    const RunResult r = run_bp({step, l.u.journal});
    EXPECT_EQ(r.status, 1) << step;
    EXPECT_EQ(r.err, "bundle-pivot: refusing backup path " + l.link +
                         "/.Orvanta-previous-1.0.app: outside the app directory " + l.u.apps + "\n")
        << step;
  }
  EXPECT_EQ(read_file(l.u.journal), journal);
  EXPECT_EQ(layout(l.u), "NP--");
  expect_next(l.u, "alert", "the backup path leads elsewhere");
}

// A path that reaches the app directory through a link inside a bundle has
// no ".." in its text, yet once the bundles are exchanged it leads through
// the other build: prepare refuses it.
TEST(WayBack, PrepareRefusesAPathThroughALinkInsideABundle) {
  Update u;
  make_update(u);
  fs::create_directory_symlink("../..", u.dest + "/Contents/up");
  const std::string backup = u.dest + "/Contents/up/.Orvanta-previous-1.0.app";
  const RunResult r =
      run_bp({"prepare", u.journal, "--dest", u.dest, "--staged", u.staged, "--backup", backup});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "bundle-pivot: refusing backup path " + backup +
                       ": it passes through the bundle at " + u.dest + "\n");
  EXPECT_FALSE(exists(u.journal));
}

}  // namespace
