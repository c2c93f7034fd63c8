// status through the real binary on real updates: the line it prints for
// every phase and pending step of both roads, with the builds as they lie
// before and after the step; builds that are not where the phase puts them;
// what counts as "other"; a journal that lacks keys; escaped values; and
// that it refuses a journal exactly as the other commands do.  Every run is
// traced by the fault interposer: status makes no call that changes the
// disk, and nothing on disk changes, not even a time stamp.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/support.h"
#include "support/update.h"

namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Laying out a state

void set_phase(const Update& u, const std::string& phase, const std::string& pending) {
  edit_journal(u, {{"phase", phase}, {"pending", pending}});
}

// The two versions, as a prepared update records them.
const std::string kVersions = " old=1.0 new=2.0";

// What a rollback would do with builds laid out as `l`: run where it finds
// them as a finished backup leaves them, and be blocked by a stray entry at
// the leftover name.
std::string rollback_for(const std::string& l) {
  if (l.substr(0, 3) != "N-P" && l.substr(0, 3) != "N?P") return "refused";
  return l[3] == '-' ? "ready" : "blocked";
}

// The line status prints for builds laid out as `l`.
std::string line_for(const std::string& phase, const std::string& pending, const std::string& l,
                     const std::string& next) {
  const char* names[] = {"dest", "staged", "backup", "leftover"};
  std::string line = "status: phase=" + phase + " pending=" + pending;
  for (std::size_t i = 0; i < 4; ++i) {
    line += std::string(" ") + names[i] + "=";
    line += l[i] == 'P' ? "previous" : l[i] == 'N' ? "new" : l[i] == '-' ? "absent" : "other";
  }
  return line + " next=" + next + kVersions + " rollback=" + rollback_for(l) + "\n";
}

// ---------------------------------------------------------------------------
// Running status and checking that it changed nothing

// Everything status could change: the journal and its directory, the app
// directory, and each entry's identity and times (ctime included, which any
// change of an inode moves).
std::string snapshot(const Update& u) {
  std::ostringstream out;
  out << read_file(u.journal) << "\n";
  for (const std::string& dir : {u.dir.path, u.apps, u.hold}) {
    for (const auto& entry : fs::directory_iterator(dir)) {
      struct stat st {};
      lstat(entry.path().c_str(), &st);
      out << entry.path().string() << " " << st.st_mode << " " << st.st_ino << " "
          << mtime_of(st).tv_sec << "." << mtime_of(st).tv_nsec << " " << ctime_of(st).tv_sec << "."
          << ctime_of(st).tv_nsec << "\n";
    }
  }
  return out.str();
}

// Runs status under the fault interposer, with a hold file waiting for every
// step and the hold's pauses made instant (a hold would print its notice at
// once), and checks that it made no disk-changing call and changed nothing.
RunResult run_status(const Update& u, const std::string& where) {
  for (const char* step : {"swap", "backup", "rollback", "set-aside"})
    write_file(u.hold + "/" + step, "");
  const std::string trace = u.dir.path + "-trace";
  const std::string before = snapshot(u);
  const RunResult r =
      run_bp_faulted({"status", u.journal}, {"BP_FAULT_TRACE=" + trace, "BP_FAULT_INSTANT_SLEEP=1"},
                     {"OV_BUNDLE_PIVOT_HOLD=" + u.hold});
  EXPECT_FALSE(exists(trace)) << where << ": disk-changing calls:\n" << read_file(trace);
  unlink(trace.c_str());
  EXPECT_EQ(snapshot(u), before) << where;
  return r;
}

void expect_line(const Update& u, const std::string& line, const std::string& where) {
  const RunResult r = run_status(u, where);
  EXPECT_EQ(r.status, 0) << where << ": " << r.err;
  EXPECT_EQ(r.err, "") << where;
  EXPECT_EQ(r.out, line) << where;
}

// ---------------------------------------------------------------------------
// The tests

struct StateCase {
  const char* what;
  const char* phase;
  const char* pending;
  const char* layout;
  const char* next;
};

void lay_out_state(Update& u, const StateCase& c) {
  prepare_update(u);
  place(u, c.layout);
  set_phase(u, c.phase, c.pending);
}

void check_states(const std::vector<StateCase>& cases) {
  for (const StateCase& c : cases) {
    Update u;
    lay_out_state(u, c);
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    expect_line(u, line_for(c.phase, c.pending, c.layout, c.next), c.what);
  }
}

// status keeps its word: each step and recover, run on the state afresh,
// runs exactly where status's line says it would.  Where it names no step
// (blocked, alert, abandon), every one of them refuses; where it names one,
// that one runs; rollback runs where the line says "rollback=ready".
void check_steps_agree(const std::vector<StateCase>& cases) {
  for (const StateCase& c : cases) {
    const std::string next = c.next;
    const std::string rollback = rollback_for(c.layout);
    for (const std::string step : {"swap", "backup", "rollback", "recover"}) {
      Update u;
      lay_out_state(u, c);
      ASSERT_FALSE(testing::Test::HasFatalFailure());
      const bool ran = run_bp({step, u.journal}).status == 0;
      const bool named = next == step || (step == "rollback" && next == "commit-or-rollback");
      if (named) {
        EXPECT_TRUE(ran) << c.what << ": status names " << step << ", which refused";
      }
      if (next == "blocked" || next == "alert" || next == "abandon") {
        EXPECT_FALSE(ran) << c.what << ": status says " << next << ", but " << step << " ran";
      }
      if (step == "rollback") {
        EXPECT_EQ(ran, rollback == "ready") << c.what;
      }
    }
  }
}

TEST(Status, EveryPhaseAndPendingStepOfBothRoads) {
  check_states({
      {"prepared", "prepared", "", "PN--", "swap"},
      {"swap pending, before its exchange", "prepared", "swap", "PN--", "recover"},
      {"swap pending, after its exchange", "prepared", "swap", "NP--", "recover"},
      {"swapped", "swapped", "", "NP--", "backup"},
      {"backup pending, before its rename", "swapped", "backup", "NP--", "recover"},
      {"backup pending, after its rename", "swapped", "backup", "N-P-", "recover"},
      {"backup-finalized", "backup-finalized", "", "N-P-", "commit-or-rollback"},
      {"rollback pending, before its exchange", "backup-finalized", "rollback", "N-P-", "recover"},
      {"rollback pending, after its exchange", "backup-finalized", "rollback", "P-N-", "recover"},
      {"rolled-back, set-aside owed", "rolled-back", "", "P-N-", "recover"},
      {"set-aside pending, before its rename", "rolled-back", "set-aside", "P-N-", "recover"},
      {"set-aside pending, after its rename", "rolled-back", "set-aside", "P--N", "recover"},
      {"failed-set-aside", "failed-set-aside", "", "P--N", "abandon"},
      {"committed", "committed", "", "N-P-", "none"},
      {"committed after a rollback", "committed", "", "P--N", "none"},
      {"abandoned after prepare", "abandoned", "", "PN--", "none"},
  });
}

TEST(Status, BuildsWhereThePhaseDoesNotPutThemCallForRecover) {
  check_states({
      {"recover stopped after moving the previous build", "swapped", "", "N-P-", "recover"},
      {"builds exchanged behind the journal's back", "prepared", "", "NP--", "recover"},
      {"rolled-back with the set-aside already made", "rolled-back", "", "P--N", "recover"},
      // Recover would refuse these: nothing the program can do goes on, a
      // person must look.
      {"a foreign directory at dest", "prepared", "", "?N--", "alert"},
      {"backup deleted before the update was closed", "backup-finalized", "", "N---", "alert"},
      {"unknown phase", "half-done", "", "PN--", "recover"},
      {"empty phase", "", "", "PN--", "recover"},
      // A name at rest that the road does not need is not judged.
      {"a stale entry at the staged name", "backup-finalized", "", "N?P-", "commit-or-rollback"},
      // A closed journal is done with, whatever the disk holds.
      {"committed, everything gone", "committed", "", "----", "none"},
      {"abandoned, a foreign dest", "abandoned", "", "?---", "none"},
  });
}

TEST(Status, NeverNamesAStepThatWouldRefuse) {
  const std::vector<StateCase> cases = {
      // An entry at a name a later move of the road needs: every step and
      // recover would refuse it.  It is not this update's; once it is moved
      // away the road goes on.
      {"an entry at the backup name before swap", "prepared", "", "PN?-", "blocked"},
      {"an entry at the leftover name before swap", "prepared", "", "PN-?", "blocked"},
      {"an entry at the leftover name before backup", "swapped", "", "NP-?", "blocked"},
      // Where only the rollback is blocked, committing is still a way on;
      // the line says that a rollback is blocked.
      {"an entry at the leftover name before rollback", "backup-finalized", "", "N-P?", "commit"},
      {"an entry at the leftover name, set-aside owed", "rolled-back", "", "P-N?", "blocked"},
      {"an entry at the backup name, backup pending", "swapped", "backup", "NP?-", "blocked"},
      {"an entry at the leftover name, swap pending", "prepared", "swap", "PN-?", "blocked"},
      // The new build under none of the names while the previous one is
      // installed: nothing can be finished, abandon closes the update.
      {"the download moved away after prepare", "prepared", "", "P---", "abandon"},
      {"the download moved away, swap pending", "prepared", "swap", "P---", "abandon"},
      {"the failed build moved away before abandon", "failed-set-aside", "", "P---", "abandon"},
      {"the failed build moved away, another entry at leftover", "failed-set-aside", "", "P--?",
       "abandon"},
  };
  check_states(cases);
  check_steps_agree(cases);
}

TEST(Status, NamesOnlyAStepWhoseKeysTheJournalHas) {
  struct Case {
    const char* what;
    const char* phase;
    const char* layout;
    const char* key;  // removed
    const char* next;
    const char* pending = "";
  } cases[] = {
      // swap and recover need the identifier: neither would run.
      {"no bundleId at prepared", "prepared", "PN--", "bundleId", "alert"},
      // swap does not need the app directory.
      {"no parent at prepared", "prepared", "PN--", "parent", "swap"},
      {"no backup at prepared", "prepared", "PN--", "backup", "swap"},
      {"no parent at swapped", "swapped", "NP--", "parent", "backup"},
      // Without a leftover name a rollback cannot set the failed build aside;
      // committing is the way on, not a recover that changes nothing.
      {"no leftover at backup-finalized", "backup-finalized", "N-P-", "leftover", "commit"},
      {"no parent at backup-finalized", "backup-finalized", "N-P-", "parent", "commit"},
      // A step stopped after its marker, before its move, runs again from
      // the top where recover, which needs the app directory, cannot finish
      // it.
      {"no parent, swap pending before its exchange", "prepared", "PN--", "parent", "swap", "swap"},
      {"no parent, backup pending before its rename", "swapped", "NP--", "parent", "backup",
       "backup"},
  };
  for (const Case& c : cases) {
    Update u;
    prepare_update(u);
    ASSERT_FALSE(HasFatalFailure());
    place(u, c.layout);
    set_phase(u, c.phase, c.pending);
    edit_journal(u, {{c.key, kAbsent}});
    const RunResult r = run_status(u, c.what);
    EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
    EXPECT_NE(r.out.find(std::string(" next=") + c.next + " "), std::string::npos)
        << c.what << ": " << r.out;
    // What status names runs.
    if (std::string(c.next) != "recover" && std::string(c.next) != "alert") {
      const std::string step = std::string(c.next) == "commit" ? "commit" : c.next;
      const RunResult s = run_bp({step, u.journal});
      EXPECT_EQ(s.status, 0) << c.what << ": " << s.err;
    }
  }
}

// A journal that records one name for two of its builds (edited: prepare
// never writes one; only the leftover name follows the staged rule) would
// have a step or recover take one build for the other: every one of them
// refuses it, and status names none.
TEST(Status, AJournalThatRecordsOneNameTwiceIsRefusedByEveryStep) {
  for (const char* step : {"swap", "backup", "rollback", "recover"}) {
    Update u;
    prepare_update(u);
    edit_journal(u, {{"leftover", u.staged}});
    const std::string before = read_file(u.journal);
    const RunResult r = run_bp({step, u.journal});
    EXPECT_EQ(r.status, 1) << step;
    EXPECT_EQ(r.err, expand(u,
                            "bundle-pivot: refusing leftover path {staged}: the journal records it "
                            "as the staged path too\n"))
        << step;
    EXPECT_EQ(read_file(u.journal), before) << step;
    EXPECT_EQ(layout(u), "PN--") << step;
    const RunResult st = run_status(u, step);
    EXPECT_NE(st.out.find(" next=alert "), std::string::npos) << st.out;
  }
}

TEST(Status, AnythingButARecordedBuildIsOtherAndNothingThereIsAbsent) {
  struct Case {
    const char* what;
    void (*change)(Update&);
    const char* line;  // dest, staged, backup and leftover fields
    const char* next;
  } cases[] = {
      // Recover refuses a dest that is not a directory: a person must look.
      {"a regular file at dest",
       [](Update& u) {
         place(u, "-N--");
         write_file(u.dest, "x");
       },
       "other new absent absent", "alert"},
      {"a symbolic link to the previous build at dest",
       [](Update& u) {
         fs::rename(u.dest, u.dir / "elsewhere");
         fs::create_directory_symlink(u.dir / "elsewhere", u.dest);
       },
       "other new absent absent", "alert"},
      {"a dangling symbolic link at the backup name",
       [](Update& u) { fs::create_symlink(u.dir / "nowhere", u.backup); },
       "previous new other absent", "blocked"},
      // With the previous build installed and the new one under none of the
      // names, recover would refuse: the update can only be abandoned.
      {"a recorded path ending in a slash, a symbolic link to the new build there",
       [](Update& u) {
         fs::rename(u.staged, u.dir / "elsewhere");
         fs::create_directory_symlink(u.dir / "elsewhere", u.staged);
         edit_journal(u, {{"staged", u.staged + "/"}});
       },
       "previous other absent absent", "abandon"},
      {"a recorded path ending in slashes, the new build there",
       [](Update& u) {
         edit_journal(u, {{"staged", u.staged + "//"}});
       },
       "previous new absent absent", "swap"},
      {"the builds on another volume than the recorded one",
       [](Update& u) {
         struct stat st {};
         lstat(u.dest.c_str(), &st);
         edit_journal(u, {{"dev", std::to_string(static_cast<long long>(st.st_dev) + 1)}});
       },
       "other other absent absent", "recover"},
      // Names that every step refuses by the path policy.
      {"a name that cannot be examined (too long)",
       [](Update& u) {
         edit_journal(u, {{"leftover", u.apps + "/" + std::string(300, 'x')}});
       },
       "previous new absent other", "alert"},
      {"a name under a regular file",
       [](Update& u) {
         edit_journal(u, {{"backup", u.dest + "/build/.Orvanta-previous-1.0.app"}});
       },
       "previous new absent absent", "alert"},
  };
  for (const Case& c : cases) {
    Update u;
    prepare_update(u);
    ASSERT_FALSE(HasFatalFailure());
    c.change(u);
    const RunResult r = run_status(u, c.what);
    std::string fields = c.line;
    std::string expected = "status: phase=prepared pending= ";
    const char* names[] = {"dest=", "staged=", "backup=", "leftover="};
    std::istringstream in(fields);
    for (const char* name : names) {
      std::string who;
      in >> who;
      expected += std::string(name) + who + " ";
    }
    expected += std::string("next=") + c.next + kVersions + " rollback=refused\n";
    EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
    EXPECT_EQ(r.out, expected) << c.what;
  }
}

TEST(Status, KeysTheJournalLacksShowAsADash) {
  struct Case {
    const char* key;
    const char* line;
  } cases[] = {
      {"phase",
       "phase=- pending= dest=previous staged=new backup=absent leftover=absent next=recover"},
      {"pending",
       "phase=prepared pending=- dest=previous staged=new backup=absent leftover=absent "
       "next=recover"},
      // Every step, and recover, needs both names: the journal is damaged.
      {"dest",
       "phase=prepared pending= dest=- staged=new backup=absent leftover=absent next=alert"},
      {"staged",
       "phase=prepared pending= dest=previous staged=- backup=absent leftover=absent next=alert"},
      // swap needs neither name: there is nothing to check there.
      {"backup",
       "phase=prepared pending= dest=previous staged=new backup=- leftover=absent next=swap"},
      {"leftover",
       "phase=prepared pending= dest=previous staged=new backup=absent leftover=- next=swap"},
      // Without an identity no directory can be named; absence still shows.
      {"dev", "phase=prepared pending= dest=- staged=- backup=absent leftover=absent next=alert"},
      {"destIno",
       "phase=prepared pending= dest=- staged=- backup=absent leftover=absent next=alert"},
      {"stagedIno",
       "phase=prepared pending= dest=- staged=- backup=absent leftover=absent next=alert"},
  };
  for (const Case& c : cases) {
    Update u;
    prepare_update(u);
    ASSERT_FALSE(HasFatalFailure());
    edit_journal(u, {{c.key, kAbsent}});
    expect_line(u, std::string("status: ") + c.line + kVersions + " rollback=refused\n", c.key);
  }
  Update versions;
  prepare_update(versions);
  ASSERT_FALSE(HasFatalFailure());
  // (swap holds the staged build to the new version, so the old one is
  // given the space; without a new version there is nothing to hold it to.)
  edit_journal(versions, {{"oldVersion", "1.0 beta"}, {"newVersion", kAbsent}});
  expect_line(versions,
              "status: phase=prepared pending= dest=previous staged=new backup=absent "
              "leftover=absent next=swap old=1.0\\x20beta new=- rollback=refused\n",
              "versions: one absent, one with a space");

  Update bare;
  make_update(bare);
  write_file(bare.journal, "schema\t1\n");
  expect_line(bare,
              "status: phase=- pending=- dest=- staged=- backup=- leftover=- next=alert old=- "
              "new=- rollback=refused\n",
              "a journal of its schema alone");
  write_file(bare.journal, "schema\t1\nphase\tcommitted\npending\t\n");
  expect_line(
      bare,
      "status: phase=committed pending= dest=- staged=- backup=- leftover=- next=none old=- "
      "new=- rollback=refused\n",
      "a closed journal of three keys");

  // An empty path is recorded, but names nothing to look at.
  Update u;
  prepare_update(u);
  ASSERT_FALSE(HasFatalFailure());
  edit_journal(u, {{"leftover", ""}});
  expect_line(u,
              "status: phase=prepared pending= dest=previous staged=new backup=absent leftover=- "
              "next=swap" +
                  kVersions + " rollback=refused\n",
              "an empty leftover");
}

TEST(Status, RecordedValuesAreEscapedSoTheLineSplitsOnSpaces) {
  struct Case {
    const char* what;
    std::string phase;
    std::string shown;
  } cases[] = {
      {"a space", "backup finalized", "backup\\x20finalized"},
      {"a tab", "backup\tfinalized", "backup\\x09finalized"},
      {"an escape sequence and a C1 control", "x\x1b]0;t\a\xc2\x9b", "x\\x1b]0;t\\x07\\xc2\\x9b"},
      {"a backslash", "a\\x20b", "a\\x5cx20b"},
      {"a value that is a dash", "-", "\\x2d"},
      {"UTF-8 text", "ß€", "ß€"},
  };
  for (const Case& c : cases) {
    Update u;
    prepare_update(u);
    ASSERT_FALSE(HasFatalFailure());
    edit_journal(u, {{"phase", c.phase}, {"pending", c.phase}});
    const RunResult r = run_status(u, c.what);
    EXPECT_EQ(r.out, "status: phase=" + c.shown + " pending=" + c.shown +
                         " dest=previous staged=new backup=absent leftover=absent next=recover" +
                         kVersions + " rollback=refused\n")
        << c.what;
    std::istringstream fields(r.out);
    int count = 0;
    for (std::string field; fields >> field;) ++count;
    EXPECT_EQ(count, 11) << c.what;
  }
}

// status reads the journal exactly as the other commands do: every refusal
// is theirs, word for word.
TEST(Status, RefusesAJournalAsEveryCommandDoes) {
  struct Case {
    const char* what;
    void (*make)(const std::string& journal);
  } cases[] = {
      {"missing", [](const std::string&) {}},
      {"a directory", [](const std::string& j) { fs::create_directory(j); }},
      {"a FIFO", [](const std::string& j) { ASSERT_EQ(mkfifo(j.c_str(), 0600), 0); }},
      {"empty", [](const std::string& j) { write_file(j, ""); }},
      {"a malformed line", [](const std::string& j) { write_file(j, "schema\t1\nno tab\n"); }},
      {"33 entries",
       [](const std::string& j) {
         std::string text = "schema\t1\n";
         for (int i = 0; i < 32; ++i) {
           text += 'k';
           text += std::to_string(i);
           text += "\tv\n";
         }
         write_file(j, text);
       }},
      {"writable by its group",
       [](const std::string& j) {
         write_file(j, "schema\t1\nphase\tprepared\n");
         chmod(j.c_str(), 0620);
       }},
      {"writable by others",
       [](const std::string& j) {
         write_file(j, "schema\t1\nphase\tprepared\n");
         chmod(j.c_str(), 0602);
       }},
      {"owned by another user",
       [](const std::string& j) {
         write_file(j, "schema\t1\nphase\tprepared\n");
         chmod(j.c_str(), 0600);
         ASSERT_EQ(chown(j.c_str(), kNobody, kNobody), 0);
       }},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string journal = dir / "journal";
    c.make(journal);
    ASSERT_FALSE(HasFatalFailure()) << c.what;
    const RunResult recover = run_bp({"recover", journal});
    EXPECT_EQ(recover.status, 1) << c.what;
    const RunResult status = run_bp({"status", journal});
    EXPECT_EQ(status.status, 1) << c.what;
    EXPECT_EQ(status.out, "") << c.what;
    EXPECT_EQ(status.err, recover.err) << c.what;
  }
}

TEST(Status, TakesTheCommandLineOfTheOtherCommands) {
  Update u;
  prepare_update(u);
  ASSERT_FALSE(HasFatalFailure());
  const std::string line = line_for("prepared", "", "PN--", "swap");
  const RunResult usage = run_bp({"status"});
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.out, "");
  EXPECT_EQ(usage.err.rfind("usage: bundle-pivot prepare|swap|", 0), 0u) << usage.err;
  EXPECT_EQ(run_bp({"status", u.journal, "--bogus", "x"}).status, 2);
  const RunResult ignored = run_bp({"status", u.journal, "--dest", "/elsewhere"});
  EXPECT_EQ(ignored.status, 0) << ignored.err;
  EXPECT_EQ(ignored.out, line);
  EXPECT_EQ(run_bp({"Status", u.journal}).status, 2);
}

}  // namespace
