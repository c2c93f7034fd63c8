// The step hold through the real binary: the pending marker is on disk
// before the hold, a second process holds and releases each step with a
// hold file, and the variants of the hold directory and the hold file.  The
// five-minute limit is reached at once by making the pauses instant.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/support.h"
#include "support/update.h"

namespace fs = std::filesystem;

namespace {

using Steps = std::vector<std::string>;

std::string notice(const std::string& hold_path) {
  return "bundle-pivot: hold file " + hold_path + " persisted 5 minutes; proceeding\n";
}

struct Held {
  const char* marker;  // the hold file and the pending marker
  const char* phase;   // recorded while held
  const char* layout;  // the builds while held
};

TEST(StepHold, ASecondProcessHoldsEachStepUntilItRemovesTheHoldFile) {
  struct Case {
    const char* step;
    Steps before{};
    const char* status_line;  // "" for the leftover line
    std::function<void(const std::string&)> make_hold_file;
    std::string hold_suffix{};  // appended to the hold directory in the variable
    std::vector<Held> holds;
  };
  const auto file = [](const std::string& p) { write_file(p, ""); };
  const auto dir = [](const std::string& p) { fs::create_directory(p); };
  const Case cases[] = {
      {.step = "swap",
       .status_line = "swapped\n",
       .make_hold_file = file,
       .holds = {{.marker = "swap", .phase = "prepared", .layout = "PN--"}}},
      {.step = "backup",
       .before = {"swap"},
       .status_line = "backup-finalized\n",
       .make_hold_file = dir,
       .hold_suffix = "/",
       .holds = {{.marker = "backup", .phase = "swapped", .layout = "NP--"}}},
      {.step = "rollback",
       .before = {"swap", "backup"},
       .status_line = "",
       .make_hold_file = file,
       .holds = {{.marker = "rollback", .phase = "backup-finalized", .layout = "N-P-"},
                 {.marker = "set-aside", .phase = "rolled-back", .layout = "P-N-"}}},
  };
  for (const Case& c : cases) {
    Update u;
    prepare_update(u);
    run_steps(u, c.before);
    for (const Held& h : c.holds) c.make_hold_file(u.hold + "/" + h.marker);
    Started run = start_bp({c.step, u.journal}, {"OV_BUNDLE_PIVOT_HOLD=" + u.hold + c.hold_suffix});

    for (const Held& h : c.holds) {
      ASSERT_TRUE(wait_for_journal(u, h.phase, h.marker)) << c.step << " at " << h.marker;
      // Held: give the process time for a few more tests of the hold file,
      // then the step's move must still not have been made.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      EXPECT_TRUE(still_running(run.pid)) << h.marker;
      EXPECT_EQ(journal_value(u, "phase"), h.phase) << h.marker;
      EXPECT_EQ(journal_value(u, "pending"), h.marker) << h.marker;
      EXPECT_EQ(layout(u), h.layout) << h.marker;
      fs::remove(u.hold + "/" + h.marker);
    }
    RunResult r = finish_bp(run);
    EXPECT_EQ(r.status, 0) << c.step << ": " << r.err;
    // No notice: the release, not the five-minute limit, ended the hold.
    EXPECT_EQ(r.err, "") << c.step;
    EXPECT_EQ(r.out,
              *c.status_line != '\0' ? c.status_line : "failed-set-aside: " + u.leftover + "\n");
    EXPECT_EQ(journal_value(u, "pending"), "") << c.step;
  }
}

TEST(StepHold, WhatHoldsAndWhatDoesNot) {
  // Pauses are instant, so a hold that is never released reaches its limit
  // at once: the notice tells that the step was held, and with which path.
  struct Case {
    const char* name;
    std::function<std::string(const Update&)> variable;  // "<unset>" to remove it
    std::function<void(const Update&)> setup;
    std::function<std::string(const Update&)> err;
  };
  const auto hold_dir = [](const Update& u) { return u.hold; };
  const auto none = [](const Update&) { return std::string(); };
  const Case cases[] = {
      {"a hold file", hold_dir, [](const Update& u) { write_file(u.hold + "/swap", ""); },
       [](const Update& u) { return notice(u.hold + "/swap"); }},
      {"a hold file that is a directory", hold_dir,
       [](const Update& u) { fs::create_directory(u.hold + "/swap"); },
       [](const Update& u) { return notice(u.hold + "/swap"); }},
      {"a hold directory with a trailing slash", [](const Update& u) { return u.hold + "/"; },
       [](const Update& u) { write_file(u.hold + "/swap", ""); },
       [](const Update& u) { return notice(u.hold + "//swap"); }},
      {"a relative hold directory",
       [](const Update& u) { return fs::relative(u.hold, fs::current_path()).string(); },
       [](const Update& u) { write_file(u.hold + "/swap", ""); },
       [](const Update& u) {
         return notice(fs::relative(u.hold, fs::current_path()).string() + "/swap");
       }},
      {"a symbolic link to a file", hold_dir,
       [](const Update& u) {
         write_file(u.dir / "target", "");
         fs::create_symlink(u.dir / "target", u.hold + "/swap");
       },
       [](const Update& u) { return notice(u.hold + "/swap"); }},
      {"a dangling symbolic link", hold_dir,
       [](const Update& u) { fs::create_symlink(u.dir / "nowhere", u.hold + "/swap"); }, none},
      {"the hold file of another step", hold_dir,
       [](const Update& u) { write_file(u.hold + "/backup", ""); }, none},
      {"no hold file", hold_dir, [](const Update&) {}, none},
      {"a hold directory that does not exist", [](const Update& u) { return u.dir / "missing"; },
       [](const Update&) {}, none},
      {"an empty variable", [](const Update&) { return std::string(); },
       [](const Update& u) { write_file(u.hold + "/swap", ""); }, none},
      {"no variable", [](const Update&) { return std::string("<unset>"); },
       [](const Update& u) { write_file(u.hold + "/swap", ""); }, none},
  };
  for (const Case& c : cases) {
    Update u;
    prepare_update(u);
    c.setup(u);
    const std::string value = c.variable(u);
    Env env = {value == "<unset>" ? "-OV_BUNDLE_PIVOT_HOLD" : "OV_BUNDLE_PIVOT_HOLD=" + value};
    RunResult r = run_bp_faulted({"swap", u.journal}, {"BP_FAULT_INSTANT_SLEEP=1"}, env);
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
    EXPECT_EQ(r.out, "swapped\n") << c.name;
    EXPECT_EQ(r.err, c.err(u)) << c.name;
    EXPECT_EQ(journal_value(u, "phase"), "swapped") << c.name;
    EXPECT_EQ(build_at(u.dest), "new") << c.name;
  }
}

TEST(StepHold, EachHoldOfARollbackHasItsOwnLimit) {
  Update u;
  prepare_update(u);
  run_steps(u, {"swap", "backup"});
  write_file(u.hold + "/rollback", "");
  write_file(u.hold + "/set-aside", "");
  RunResult r = run_bp_faulted({"rollback", u.journal}, {"BP_FAULT_INSTANT_SLEEP=1"},
                               {"OV_BUNDLE_PIVOT_HOLD=" + u.hold});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "failed-set-aside: " + u.leftover + "\n");
  EXPECT_EQ(r.err, notice(u.hold + "/rollback") + notice(u.hold + "/set-aside"));
  EXPECT_EQ(journal_value(u, "phase"), "failed-set-aside");
  EXPECT_EQ(build_at(u.leftover), "new");
}

// ---------------------------------------------------------------- traced

const char kStrace[] = "/usr/bin/strace";

struct Traced {
  pid_t pid;
  std::string trace;  // every call on a path and every pause, one a line
  std::string err;    // the program's standard error
};

// Starts the binary under strace.  `tracee_env` is given to the program
// alone.
Traced start_traced(const Update& u, const std::vector<std::string>& args,
                    const std::vector<std::string>& tracee_env) {
  Traced t{-1, u.dir / "trace", u.dir / "err"};
  std::vector<std::string> argv = {
      kStrace, "-f", "-qq", "-o", t.trace, "-e", "trace=%file,nanosleep,clock_nanosleep"};
  argv.insert(argv.end(), {"-E", "OV_BUNDLE_PIVOT_HOLD"});  // removed unless given below
  // The leak checker of a sanitized build cannot run under a tracer; the
  // link order check would refuse the interposer.
  argv.insert(argv.end(), {"-E", "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0"});
  for (const std::string& e : tracee_env) argv.insert(argv.end(), {"-E", e});
  argv.push_back(BP_BINARY);
  argv.insert(argv.end(), args.begin(), args.end());
  t.pid = spawn_child(argv, child_env({}), "/dev/null", t.err);
  return t;
}

// What the trace shows of the hold, in the order it happened: 'L' a look at
// the hold path, 'P' a pause; and whether any other path ending in the
// step's name was looked at.
struct Seen {
  std::string events;
  bool other_hold_path = false;
};

Seen seen_in_trace(const std::string& trace, const std::string& hold_path) {
  Seen seen;
  for (const std::string& line : lines_of(read_file(trace))) {
    if (line.find("nanosleep(") != std::string::npos) {
      seen.events += 'P';
    } else if (line.find("\"" + hold_path + "\"") != std::string::npos) {
      seen.events += 'L';
    } else if (line.find("/swap\"") != std::string::npos) {
      seen.other_hold_path = true;
    }
  }
  return seen;
}

bool strace_works() {
  if (access(kStrace, X_OK) != 0) return false;
  return std::system((std::string(kStrace) + " -qq -o /dev/null true >/dev/null 2>&1").c_str()) ==
         0;
}

TEST(StepHold, TracedTheHoldPathIsLookedAtOnlyWhenAskedAndTheLimitEndsTheWait) {
  if (!strace_works()) GTEST_SKIP() << "strace is not available here";
  struct Case {
    const char* name;
    // For the program alone, with "{hold}" standing for the hold directory;
    // the hold variable is unset otherwise.
    std::vector<std::string> env;
    bool hold_file;
    bool looks;  // the hold path is looked at
    bool held;   // the run waited, until the limit ended the wait
  };
  const Case cases[] = {
      {.name = "no variable: no look at the file system",
       .env = {},
       .hold_file = true,
       .looks = false,
       .held = false},
      {.name = "an empty variable: no look at the file system",
       .env = {"OV_BUNDLE_PIVOT_HOLD="},
       .hold_file = true,
       .looks = false,
       .held = false},
      {.name = "no hold file: a look, no pause",
       .env = {"OV_BUNDLE_PIVOT_HOLD={hold}"},
       .hold_file = false,
       .looks = true,
       .held = false},
      {.name = "a hold file never removed: waits, then on after the limit",
       .env = {"OV_BUNDLE_PIVOT_HOLD={hold}", fault_library_env(), "BP_FAULT_INSTANT_SLEEP=1"},
       .hold_file = true,
       .looks = true,
       .held = true},
  };
  for (const Case& c : cases) {
    Update u;
    prepare_update(u);
    if (c.hold_file) write_file(u.hold + "/swap", "");
    std::vector<std::string> env;
    for (const std::string& e : c.env) env.push_back(expand(u, e));
    const Traced run = start_traced(u, {"swap", u.journal}, env);
    ASSERT_GT(run.pid, 0);
    EXPECT_EQ(wait_child(run.pid), 0) << c.name;
    const Seen seen = seen_in_trace(run.trace, u.hold + "/swap");
    EXPECT_EQ(seen.events.find('L') != std::string::npos, c.looks) << c.name << ": " << seen.events;
    // Nor is any other hold path composed and looked at.
    EXPECT_FALSE(seen.other_hold_path) << c.name;
    // No pause reaches the system: without a hold file there is none, and
    // where the file stays the interposer makes them instant, so only the
    // notice tells that the run waited until the limit.
    EXPECT_EQ(seen.events.find('P'), std::string::npos) << c.name << ": " << seen.events;
    EXPECT_EQ(read_file(run.err), c.held ? notice(u.hold + "/swap") : "") << c.name;
    EXPECT_EQ(journal_value(u, "phase"), "swapped") << c.name;
  }
}

TEST(StepHold, TracedPausesWhileTheHoldFileExistsAndGoesOnWhenItIsGone) {
  if (!strace_works()) GTEST_SKIP() << "strace is not available here";
  Update u;
  prepare_update(u);
  write_file(u.hold + "/swap", "");
  const Traced run = start_traced(u, {"swap", u.journal}, {"OV_BUNDLE_PIVOT_HOLD=" + u.hold});
  ASSERT_GT(run.pid, 0);
  ASSERT_TRUE(wait_for_journal(u, "prepared", "swap"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(still_running(run.pid));
  EXPECT_EQ(build_at(u.dest), "previous");
  fs::remove(u.hold + "/swap");
  EXPECT_EQ(wait_child(run.pid), 0);
  const Seen seen = seen_in_trace(run.trace, u.hold + "/swap");
  // It looked, paused and looked again while the file was there, and went
  // on at the first look that found it gone.
  EXPECT_NE(seen.events.find("LPL"), std::string::npos) << seen.events;
  EXPECT_EQ(seen.events.back(), 'L') << seen.events;
  EXPECT_EQ(seen.events.find("PP"), std::string::npos) << seen.events;
  EXPECT_EQ(read_file(run.err), "");
  EXPECT_EQ(journal_value(u, "phase"), "swapped");
}

}  // namespace
