// Crash and fault exploration of whole updates through the real binary and
// the system-call interposer (tests/fault/fault_inject.h).
//
// The commands of the commit road (prepare, swap, backup, commit) and of the
// rollback road (the same, then rollback with both of its stages) are stopped
// before every call that changes the disk, each time from the same starting
// state: killed there, killed while a step hold waits, or made to fail there
// with an injected error.  `recover` is then killed before each of its own
// disk changes as well.  After every stop the same invariants are checked:
//
//   1. dest holds one of the two builds, before and after recovery;
//   2. both builds exist, each under exactly one of the four names (dest,
//      staged, backup, leftover), and nothing else appeared there, nor
//      beside the journal but its temporary file and its lock file (every
//      run that writes the journal opens the lock file first, and it stays);
//   3. recover ends with status 0 and one of its six lines, and leaves the
//      very journal a clean run leaves in the phase it records, with the
//      builds where that phase puts them;
//   4. a second recover moves nothing and rewrites the same journal;
//   5. the update can go on from there.
//
// Before recover runs, `status` is asked once about each distinct state: it
// must report it as it is, and name a next step other than recover only for
// a state that a clean run ends in.
//
// A summary table is printed at the end of the run.  Where the outcome of a
// run depends only on a state already explored, the default run does not
// repeat it: recover is killed once per distinct state that the first kills
// leave, and the error and double-fault explorations check invariants 4 and
// 5 once per state that recover leaves.  BP_CRASH_EXHAUSTIVE=1 repeats them
// after every stop.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/exploration.h"
#include "support/messages.h"
#include "support/support.h"
#include "support/update.h"

namespace {

namespace fs = std::filesystem;

const auto g_started = std::chrono::steady_clock::now();

// ---------------------------------------------------------------------------
// Summary table

struct Row {
  std::string exploration;
  std::string command;
  int points = 0;                          // disk-changing calls of the command
  std::map<std::string, int> stopped{};    // how the stopped command ended
  std::map<std::string, int> recovered{};  // what recover then did
  int followed = 0;                        // stops after which invariants 4 and 5 ran
};

std::vector<Row>& rows() {
  static std::vector<Row> all;
  return all;
}

const bool g_summary = print_after_tests([] {
  if (rows().empty()) return;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - g_started).count();
  std::printf("\nCrash and fault exploration: %ld runs of %s in %.0f s\n", explored_runs(),
              BP_BINARY, seconds);
  std::printf("%-19s %-18s %6s  %-54s %-27s %s\n", "exploration", "command", "points",
              "stopped runs", "recover", "4+5");
  for (const Row& r : rows()) {
    std::printf("%-19s %-18s %6d  %-54s %-27s %d\n", r.exploration.c_str(), r.command.c_str(),
                r.points, counts(r.stopped).c_str(), counts(r.recovered).c_str(), r.followed);
  }
  std::printf(
      "points: disk-changing calls of a clean run; stopped runs: how they ended (for the\n"
      "double faults: distinct states the first kills left, and the runs of recover killed\n"
      "in them); recover: the case the next recover took (N1 previous build moved to\n"
      "backup, N2 backup already there, P1 failed build already set aside, P2 failed build\n"
      "set aside, P3 exchange never happened, closed: journal committed, no journal: prepare\n"
      "stopped before its journal existed); 4+5: stops followed by a second recover and the\n"
      "next steps of the update.\n");
  std::fflush(stdout);
});

// ---------------------------------------------------------------------------
// The lab: one update whose two build directories are reused for every run

// Everything a command or recover reads: the directories under the four
// names and the journal (with its temporary file, which the writer replaces).
struct State {
  Layout layout;
  std::optional<std::string> journal;
  std::optional<std::string> temp;
};

struct Command {
  std::string name;
  std::vector<std::string> args;
  State start;
  std::vector<std::pair<std::string, std::string>> points;  // trace of a clean run
  std::string clean_out;                                    // its status line
};

struct Lab {
  Update u;
  std::vector<std::string> names;  // dest, staged, backup, leftover
  std::string temp;                // the journal's temporary file
  std::string trace;
  std::map<std::string, std::string> journal_at;  // a clean run's journal, by phase
  std::map<std::string, Layout> layout_at;        // and where it left the builds
  std::vector<Command> commands;
  std::set<std::string> status_checked;  // states status was asked about
};

// Entries of the app directory under none of the four names.
std::vector<std::string> strays(const Lab& lab) {
  std::set<std::string> known;
  for (const std::string& name : lab.names) known.insert(fs::path(name).filename().string());
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(lab.u.apps)) {
    const std::string name = entry.path().filename().string();
    if (known.count(name) == 0) found.push_back(name);
  }
  return found;
}

// Entries of the journal's directory other than the journal, its temporary
// file and its lock file (which a run leaves behind, however it ends) and
// the lab's own.
std::vector<std::string> journal_strays(const Lab& lab) {
  const std::string journal = fs::path(lab.u.journal).filename().string();
  const std::set<std::string> known = {
      journal,        journal + ".tmp", journal + ".lock", "journal-copy", "journal-copy.lock",
      "Applications", "hold",           "parked-previous", "parked-new",   "trace"};
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(lab.u.dir.path)) {
    const std::string name = entry.path().filename().string();
    if (known.count(name) == 0) found.push_back(name);
  }
  return found;
}

// Invariants 1 and 2.
bool builds_intact(const Lab& lab, const std::string& where) {
  const Layout l = layout(lab.u);
  const bool ok = (l[0] == 'P' || l[0] == 'N') && std::count(l.begin(), l.end(), 'P') == 1 &&
                  std::count(l.begin(), l.end(), 'N') == 1 && strays(lab).empty() &&
                  journal_strays(lab).empty();
  std::string beside;
  for (const std::string& name : journal_strays(lab)) beside += " " + name;
  EXPECT_TRUE(ok) << where << ": layout " << l << " (dest, staged, backup, leftover), "
                  << strays(lab).size() << " stray entries; beside the journal:" << beside;
  return ok;
}

void remove_file(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// Puts the builds back under the names of `s` by renames, which keep their
// identities, so the recorded inode numbers stay true and every run starts
// from the same state as the clean run did.
void reset(const Lab& lab, const State& s) {
  const Layout now = layout(lab.u);
  for (std::size_t i = 0; i < lab.names.size(); ++i) {
    ASSERT_NE(now[i], '?') << "unexpected entry at " << lab.names[i];
  }
  place(lab.u, s.layout);
  ASSERT_EQ(layout(lab.u), s.layout);
  if (s.journal) {
    write_file(lab.u.journal, *s.journal);
  } else {
    remove_file(lab.u.journal);
  }
  if (s.temp) {
    write_file(lab.temp, *s.temp);
  } else {
    remove_file(lab.temp);
  }
  for (const auto& entry : fs::directory_iterator(lab.u.hold)) fs::remove(entry.path());
}

State capture(const Lab& lab) {
  State s{layout(lab.u), std::nullopt, std::nullopt};
  if (exists(lab.u.journal)) s.journal = read_file(lab.u.journal);
  if (exists(lab.temp)) s.temp = read_file(lab.temp);
  return s;
}

// What a stopped run left, as far as recover can tell.  The temporary file's
// content never matters (the writer truncates it), only whether it is there.
std::string fingerprint(const State& s) {
  return s.layout + "\n" + (s.journal ? without_time(*s.journal) : "<no journal>\n") +
         (s.temp ? "<temp>" : "<no temp>");
}

std::string describe(const Command& c, std::size_t n) {
  std::string arg = c.points[n - 1].second;
  std::replace(arg.begin(), arg.end(), '\t', ' ');
  return c.name + " stopped before call " + std::to_string(n) + " of " +
         std::to_string(c.points.size()) + " (" + c.points[n - 1].first + " " + arg + ")";
}

void add_command(Lab& lab, const std::string& name, std::vector<std::string> args, State start,
                 const Layout& after, const std::string& phase_after) {
  reset(lab, start);
  ASSERT_FALSE(testing::Test::HasFatalFailure());
  remove_file(lab.trace);
  RunResult r = run_explored_faulted(args, {"BP_FAULT_TRACE=" + lab.trace});
  ASSERT_EQ(r.status, 0) << name << ": " << r.err;
  ASSERT_EQ(layout(lab.u), after) << name;
  ASSERT_EQ(journal_text_value(read_file(lab.u.journal), "phase"), phase_after) << name;
  lab.journal_at[phase_after] = read_file(lab.u.journal);
  lab.layout_at[phase_after] = after;
  Command c{name, std::move(args), std::move(start), read_trace(lab.trace), r.out};
  for (const auto& [cls, arg] : c.points) {
    // The clean roads delete nothing, so every point is one of these.
    static const std::set<std::string> kClasses = {"open",   "write",    "fsync", "dirsync",
                                                   "rename", "exchange", "stamp"};
    ASSERT_EQ(kClasses.count(cls), 1u) << name << ": " << cls << " " << arg;
  }
  lab.commands.push_back(std::move(c));
}

// The update laid out once, and one clean run of each command traced, which
// gives the points to stop at and the journal a clean run leaves.
void build_lab(Lab& lab) {
  make_update(lab.u);
  lab.names = {lab.u.dest, lab.u.staged, lab.u.backup, lab.u.leftover};
  lab.temp = lab.u.journal + ".tmp";
  lab.trace = lab.u.dir / "trace";
  const std::string& j = lab.u.journal;

  add_command(
      lab, "prepare",
      {"prepare", j, "--dest", lab.u.dest, "--staged", lab.u.staged, "--backup", lab.u.backup},
      {"PN--", std::nullopt, std::nullopt}, "PN--", "prepared");
  ASSERT_FALSE(testing::Test::HasFatalFailure());
  add_command(lab, "swap", {"swap", j}, {"PN--", lab.journal_at["prepared"], std::nullopt}, "NP--",
              "swapped");
  ASSERT_FALSE(testing::Test::HasFatalFailure());
  add_command(lab, "backup", {"backup", j}, {"NP--", lab.journal_at["swapped"], std::nullopt},
              "N-P-", "backup-finalized");
  ASSERT_FALSE(testing::Test::HasFatalFailure());
  add_command(lab, "commit", {"commit", j},
              {"N-P-", lab.journal_at["backup-finalized"], std::nullopt}, "N-P-", "committed");
  ASSERT_FALSE(testing::Test::HasFatalFailure());
  add_command(lab, "rollback", {"rollback", j},
              {"N-P-", lab.journal_at["backup-finalized"], std::nullopt}, "P--N",
              "failed-set-aside");
}

// ---------------------------------------------------------------------------
// Recovery and invariants 3 to 5

void expect_run(const RunResult& r, const std::string& out, const std::string& what) {
  EXPECT_EQ(r.status, 0) << what << ": " << r.err;
  EXPECT_EQ(r.out, out) << what;
  EXPECT_EQ(r.err, "") << what;
}

// Invariant 5: the update goes on from the phase recover recorded.
void expect_going_on(const Lab& lab, const std::string& phase, const std::string& where) {
  for (const std::string& problem : go_on(lab.u, phase)) ADD_FAILURE() << where << ", " << problem;
}

// Invariants 4 and 5 depend only on the state that recover leaves, and
// invariant 3 has pinned that down to a clean run's journal and layout.  An
// exploration that passes a Followed set checks them once per case and
// state it has not seen yet; without one (and with BP_CRASH_EXHAUSTIVE=1)
// they are checked after every stop.
using Followed = std::set<std::string>;

bool follow_up(Followed* followed, Row& row, const std::string& key) {
  if (followed != nullptr && !exhaustive() && !followed->insert(key).second) return false;
  ++row.followed;
  return true;
}

// What status says of a state that a stop left, before anything repairs it:
// the recorded phase and pending step, the builds as they lie, and as the
// next step the one a clean run takes from there only where the state is
// one that a clean run ends in; anywhere else, recover.  Checked once per
// state and lab.
void check_status(Lab& lab, const State& s, const std::string& where) {
  if (!lab.status_checked.insert(fingerprint(s)).second) return;
  const RunResult r = run_explored({"status", lab.u.journal});
  if (!s.journal) {
    EXPECT_EQ(r.status, 1) << where << ", status";
    EXPECT_EQ(r.err, "bundle-pivot: cannot read journal " + lab.u.journal +
                         ": No such file or directory\n")
        << where << ", status";
    return;
  }
  static const std::map<std::string, std::string> kNextAtRest = {
      {"prepared", "swap"},
      {"swapped", "backup"},
      {"backup-finalized", "commit-or-rollback"},
      {"failed-set-aside", "abandon"},
  };
  const std::string phase = journal_text_value(*s.journal, "phase").value_or("?");
  const std::string pending = journal_text_value(*s.journal, "pending").value_or("?");
  std::string next = "recover";
  if (phase == "committed" || phase == "abandoned") {
    next = "none";
  } else if (kNextAtRest.count(phase) != 0 && lab.layout_at.at(phase) == s.layout &&
             without_time(lab.journal_at.at(phase)) == without_time(*s.journal)) {
    next = kNextAtRest.at(phase);
  }
  std::string line = "status: phase=" + phase + " pending=" + pending;
  const char* const names[] = {" dest=", " staged=", " backup=", " leftover="};
  for (std::size_t i = 0; i < 4; ++i) {
    const char b = s.layout[i];
    line += names[i];
    line += b == 'P' ? "previous" : b == 'N' ? "new" : b == '-' ? "absent" : "other";
  }
  // A rollback runs wherever the builds lie as a finished backup leaves
  // them, whatever the journal's phase says.
  const std::string rollback = s.layout == "N-P-" ? "ready" : "refused";
  expect_run(r, line + " next=" + next + " old=1.0 new=2.0 rollback=" + rollback + "\n",
             where + ", status");
}

// Runs recover after a stop and checks invariants 1 to 5; counts the case it
// took in `row`.
void recover_and_check(Lab& lab, const std::string& where, Row& row, Followed* followed = nullptr) {
  const std::string& j = lab.u.journal;
  const State before = capture(lab);
  check_status(lab, before, where);
  const std::string expected = expected_case(before.journal, before.layout);
  const RunResult r = run_explored({"recover", j});

  if (expected == "no journal") {
    // prepare was stopped before its rename published the journal: there is
    // no update to recover, the previous build is still installed, and the
    // updater simply prepares again.
    EXPECT_EQ(r.status, 1) << where;
    EXPECT_EQ(r.out, "") << where;
    EXPECT_EQ(r.err, "bundle-pivot: cannot read journal " + j + ": No such file or directory\n")
        << where;
    EXPECT_EQ(layout(lab.u), "PN--") << where;
    ++row.recovered[r.status == 1 ? expected : "failed"];
    if (!follow_up(followed, row, expected + fingerprint(before))) return;
    const RunResult again = run_explored(
        {"prepare", j, "--dest", lab.u.dest, "--staged", lab.u.staged, "--backup", lab.u.backup});
    EXPECT_EQ(again.status, 0) << where << ", then prepare: " << again.err;
    expect_run(run_explored({"swap", j}), "swapped\n", where + ", then prepare and swap");
    return;
  }

  const RecoverCase c = recover_case(lab.u, expected);
  EXPECT_EQ(r.status, 0) << where << ": " << r.err;
  EXPECT_EQ(r.err, "") << where;
  EXPECT_EQ(r.out, c.line + "\n") << where << " (expected case " << c.name << ")";
  const bool took_case = r.status == 0 && r.out == c.line + "\n";
  ++row.recovered[took_case ? c.name : "failed"];
  if (!took_case || !builds_intact(lab, where + ", after recover")) return;

  const std::string journal = read_file(j);
  const Layout after = c.name == "closed" ? before.layout : c.layout;
  if (c.name == "closed") {
    EXPECT_EQ(journal, *before.journal) << where;
  } else {
    EXPECT_EQ(without_time(journal), without_time(lab.journal_at.at(c.phase))) << where;
  }
  EXPECT_EQ(layout(lab.u), after) << where;
  if (!follow_up(followed, row, c.name + fingerprint(capture(lab)))) return;

  const RunResult again = run_explored({"recover", j});
  expect_run(again, recover_case(lab.u, c.again).line + "\n", where + ", second recover");
  EXPECT_EQ(read_file(j), journal) << where << ", second recover";
  EXPECT_EQ(layout(lab.u), after) << where << ", second recover";

  expect_going_on(lab, c.phase, where);
}

// ---------------------------------------------------------------------------
// The explorations

TEST(Crash, KillBeforeEveryDiskChangeThenRecover) {
  Lab lab;
  build_lab(lab);
  ASSERT_FALSE(HasFatalFailure());
  for (const Command& c : lab.commands) {
    Row row{.exploration = "kill", .command = c.name};
    for (std::size_t n = 1; n <= c.points.size(); ++n) {
      const std::string where = describe(c, n) + ", killed";
      reset(lab, c.start);
      ASSERT_FALSE(HasFatalFailure());
      const RunResult r = run_explored_faulted(c.args, {"BP_FAULT_AT=" + std::to_string(n)});
      EXPECT_EQ(r.status, 128 + SIGKILL) << where;
      EXPECT_EQ(r.out, "") << where;
      ++row.points;
      ++row.stopped["killed"];
      if (!builds_intact(lab, where)) continue;
      recover_and_check(lab, where, row);
    }
    rows().push_back(row);
  }
}

TEST(Crash, KillRecoverBeforeEachOfItsDiskChangesAfterEveryKill) {
  Lab lab;
  build_lab(lab);
  ASSERT_FALSE(HasFatalFailure());
  for (const Command& c : lab.commands) {
    Row row{.exploration = exhaustive() ? "double fault (all)" : "double fault", .command = c.name};
    std::set<std::string> seen;
    Followed followed;
    for (std::size_t n = 1; n <= c.points.size(); ++n) {
      const std::string first = describe(c, n) + ", killed";
      reset(lab, c.start);
      ASSERT_FALSE(HasFatalFailure());
      const RunResult r = run_explored_faulted(c.args, {"BP_FAULT_AT=" + std::to_string(n)});
      EXPECT_EQ(r.status, 128 + SIGKILL) << first;
      ++row.points;
      const State stopped = capture(lab);
      // recover decides only from what capture() holds, so a state already
      // explored would only repeat the same runs.
      if (!exhaustive() && !seen.insert(fingerprint(stopped)).second) continue;
      ++row.stopped[exhaustive() ? "first stops" : "states"];

      remove_file(lab.trace);
      const RunResult clean =
          run_explored_faulted({"recover", lab.u.journal}, {"BP_FAULT_TRACE=" + lab.trace});
      std::vector<std::pair<std::string, std::string>> points;
      if (exists(lab.trace)) points = read_trace(lab.trace);
      if (points.empty()) {
        // Nothing to kill: a missing journal or a closed one is not written.
        ++row.stopped[clean.status == 0 ? "closed (no writes)" : "no journal (no writes)"];
        continue;
      }
      for (std::size_t k = 1; k <= points.size(); ++k) {
        const std::string where = first + ", recover killed before call " + std::to_string(k) +
                                  " of " + std::to_string(points.size()) + " (" +
                                  points[k - 1].first + ")";
        reset(lab, stopped);
        ASSERT_FALSE(HasFatalFailure());
        const RunResult rk =
            run_explored_faulted({"recover", lab.u.journal}, {"BP_FAULT_AT=" + std::to_string(k)});
        EXPECT_EQ(rk.status, 128 + SIGKILL) << where;
        EXPECT_EQ(rk.out, "") << where;
        ++row.stopped["recover killed"];
        if (!builds_intact(lab, where)) continue;
        recover_and_check(lab, where, row, &followed);
      }
    }
    rows().push_back(row);
  }
}

TEST(Crash, KillWhileAStepHoldWaitsThenRecover) {
  Lab lab;
  build_lab(lab);
  ASSERT_FALSE(HasFatalFailure());
  const Command& swap = lab.commands[1];
  const Command& backup = lab.commands[2];
  const Command& rollback = lab.commands[4];
  struct Hold {
    const Command& command;
    const char* step;
    const char* phase;  // the journal while held
    Layout layout;      // the builds while held: the risky step has not happened
  } holds[] = {
      {swap, "swap", "prepared", "PN--"},
      {backup, "backup", "swapped", "NP--"},
      {rollback, "rollback", "backup-finalized", "N-P-"},
      {rollback, "set-aside", "rolled-back", "P-N-"},
  };
  for (const Hold& h : holds) {
    const std::string where = h.command.name + " killed while holding at " + h.step;
    Row row{.exploration = "kill while held", .command = h.command.name + "/" + h.step};
    reset(lab, h.command.start);
    ASSERT_FALSE(HasFatalFailure());
    write_file(lab.u.hold + "/" + h.step, "");
    const Started run = start_explored(h.command.args, {"OV_BUNDLE_PIVOT_HOLD=" + lab.u.hold});
    // The hold file stays, so once the marker is written the run cannot get
    // past the hold; the wait is bounded only so that a broken hold fails the
    // test instead of hanging it.
    const bool held = wait_for_journal(lab.u, h.phase, h.step);
    kill(run.pid, SIGKILL);
    const RunResult r = finish_bp(run);
    ASSERT_TRUE(held) << where << ": " << r.err;
    EXPECT_EQ(r.status, 128 + SIGKILL) << where;
    EXPECT_EQ(r.out, "") << where;
    EXPECT_EQ(journal_text_value(read_file(lab.u.journal), "phase"), h.phase) << where;
    EXPECT_EQ(layout(lab.u), h.layout) << where;
    remove_file(lab.u.hold + "/" + h.step);
    row.points = 1;
    ++row.stopped["killed"];
    if (builds_intact(lab, where)) recover_and_check(lab, where, row);
    rows().push_back(row);
  }
}

// A stamp is synced right after it is set, through the same descriptor, and
// its sync fails as the stamp does.
bool is_stamp_sync(const Command& c, std::size_t n) {
  return c.points[n - 1].first == "dirsync" && n >= 2 && c.points[n - 2].first == "stamp";
}

// The message a command fails with when call `n` fails with `text`.
std::string failure_message(const Lab& lab, const Command& c, std::size_t n,
                            const std::string& text) {
  const auto& [cls, arg] = c.points[n - 1];
  if (cls == "open" && arg == lab.u.journal + ".lock") return message::lock(lab.u.journal, text);
  if (cls == "open") return message::journal_open(arg, text);
  if (cls == "write") return message::journal_write(text);
  if (cls == "fsync") return message::journal_fsync(text);
  if (cls == "stamp") return message::stamp(arg, text);
  if (is_stamp_sync(c, n)) return message::stamp(c.points[n - 2].second, text);
  if (cls == "rename" && arg.rfind(lab.temp + "\t", 0) == 0) return message::journal_rename(text);
  if (cls == "rename" && c.name == "backup") return message::backup_rename(text);
  if (cls == "rename" && c.name == "rollback") return message::set_aside_rename(text);
  if (cls == "exchange" && c.name == "swap") return message::swap_exchange(text);
  if (cls == "exchange" && c.name == "rollback") return message::rollback_exchange(text);
  return "<no failure expected for " + cls + " in " + c.name + ">";
}

TEST(Crash, InjectedErrorAtEveryDiskChangeThenRecover) {
  Lab lab;
  build_lab(lab);
  ASSERT_FALSE(HasFatalFailure());
  struct Action {
    const char* name;
    int error;
    std::set<std::string> classes;  // empty: every class
  } actions[] = {
      {"EIO", EIO, {}},
      {"ENOSPC", ENOSPC, {"write"}},
      {"EXDEV", EXDEV, {"rename", "exchange"}},
      {"EACCES", EACCES, {"rename", "exchange"}},
  };
  for (const Command& c : lab.commands) {
    for (const Action& a : actions) {
      Row row{.exploration = std::string("error ") + a.name, .command = c.name};
      Followed followed;
      const std::string text = std::strerror(a.error);
      for (std::size_t n = 1; n <= c.points.size(); ++n) {
        const std::string& cls = c.points[n - 1].first;
        if (!a.classes.empty() && a.classes.count(cls) == 0) continue;
        const std::string where = describe(c, n) + ", " + a.name;
        reset(lab, c.start);
        ASSERT_FALSE(HasFatalFailure());
        const RunResult r = run_explored_faulted(
            c.args, {"BP_FAULT_AT=" + std::to_string(n), std::string("BP_FAULT_ACTION=") + a.name});
        ++row.points;
        if (cls == "dirsync" && !is_stamp_sync(c, n)) {
          // The change before it is made and counts as done; only its
          // durability was not confirmed, which is not worth failing a step
          // whose journal already tells the truth.
          expect_run(r, c.clean_out, where);
          ++row.stopped["status 0 (dir sync, by design)"];
        } else {
          EXPECT_EQ(r.status, 1) << where;
          EXPECT_EQ(r.out, "") << where;
          EXPECT_EQ(r.err, "bundle-pivot: " + failure_message(lab, c, n, text) + "\n") << where;
          ++row.stopped["status 1"];
        }
        EXPECT_FALSE(exists(lab.temp)) << where << ": temporary journal left behind";
        if (!builds_intact(lab, where)) continue;
        recover_and_check(lab, where, row, &followed);
      }
      rows().push_back(row);
    }
  }
}

}  // namespace
